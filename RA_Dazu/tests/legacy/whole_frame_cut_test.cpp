// Whole-frame graph cut and its edge-weight worker, driven by a fake weight source.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "legacy/IGraphWeightSource.h"
#include "legacy/TaskWorker.h"
#include "legacy/WholeFrameGrabCut.h"

namespace {

// Foreground terminals left of `boundary`, background from it on; strong edges except the
// weak ones crossing the boundary. `throwOnEdges` makes the edge pass throw.
class FakeSource final : public IGraphWeightSource {
public:
  FakeSource(int width, int height, int boundary) : width_(width), height_(height), boundary_(boundary) {}

  std::pair<float, float> NodeWeights(int column, int) const override {
    // With both terminals at 5 no pixel prefers a side, so the resulting label shows only how the
    // cut settles a tie.
    if (equal) return {5.0f, 5.0f};
    return column < boundary_ ? std::pair{10.0f, 0.0f} : std::pair{0.0f, 10.0f};
  }
  // The weight at a column belongs to the edge to its left neighbour. With boundary 12 the one
  // weak edge of a row joins columns 11 and 12, and cutting it costs 0.1 instead of 50.
  float HorizontalEdgeWeight(int column, int) const override { return column == boundary_ ? 0.1f : 50.0f; }
  float VerticalEdgeWeight(int, int) const override { return 50.0f; }
  void AddNodeWeights(cv::Mat& fg, cv::Mat& bg) const override {
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c) {
        auto [f, b] = NodeWeights(c, r);
        fg.at<float>(r, c) += f;
        bg.at<float>(r, c) += b;
      }
  }
  void AddEdgeWeights(cv::Mat& h, cv::Mat& v) const override {
    // Recorded before the possible throw, so the thread is known for a failing pass as well.
    edgeThread = std::this_thread::get_id();
    if (throwOnEdges) throw std::runtime_error("edge weights failed");
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c) {
        if (c > 0) h.at<float>(r, c) += HorizontalEdgeWeight(c, r);
        if (r > 0) v.at<float>(r, c) += VerticalEdgeWeight(c, r);
        // Column 0 / row 0 entries lead out of the picture: junk there must never matter.
        if (c == 0) h.at<float>(r, c) = 1e6f;
        if (r == 0) v.at<float>(r, c) = 1e6f;
      }
  }
  const char* Name() const override { return "Fake"; }

  bool equal = false;
  bool throwOnEdges = false;
  // Mutable because the edge pass is const. It has no lock, so read it only after Run has
  // returned, as the tests do.
  mutable std::thread::id edgeThread;

private:
  int width_, height_, boundary_;
};

// Labels in row-major order: 8 on the foreground side, 4 on the background side.
std::vector<uint8_t> Expected(int width, int height, int boundary) {
  std::vector<uint8_t> labels(width * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) labels[r * width + c] = c < boundary ? 8 : 4;
  return labels;
}

TEST(WholeFrameGrabCutConcurrent, SplitsAtBoundaryOnBothPathsAndRecoversFromWorkerException) {
  const int w = 31, h = 17, boundary = 12;
  FakeSource source(w, h, boundary);
  WholeFrameGrabCut cut(w, h, nullptr);
  // 2 is neither of the expected labels, so an entry that Run leaves untouched fails the
  // comparison.
  std::vector<uint8_t> labels(w * h, 2);

  cut.Run(source, labels.data(), labels.size());
  EXPECT_TRUE(cut.Initialised());
  EXPECT_EQ(source.edgeThread, std::this_thread::get_id());  // first frame: caller only
  EXPECT_EQ(labels, Expected(w, h, boundary));

  // Overwrites the first result, otherwise a second Run that wrote nothing would still pass.
  std::fill(labels.begin(), labels.end(), 1);
  cut.Run(source, labels.data(), labels.size());
  EXPECT_NE(source.edgeThread, std::this_thread::get_id());  // later frames: on the worker
  // A new object takes the first-frame path again, which gives a reference for the worker path on
  // the same weights.
  WholeFrameGrabCut fresh(w, h, nullptr);
  std::vector<uint8_t> freshLabels(w * h);
  fresh.Run(source, freshLabels.data(), freshLabels.size());
  EXPECT_EQ(labels, freshLabels);

  // The flag changes only between runs. The exception has to reach the caller of Run, and the next
  // frame must not show traces of the failed one.
  source.throwOnEdges = true;
  EXPECT_THROW(cut.Run(source, labels.data(), labels.size()), std::runtime_error);
  source.throwOnEdges = false;
  cut.Run(source, labels.data(), labels.size());
  EXPECT_EQ(labels, Expected(w, h, boundary));
}

TEST(WholeFrameGrabCutConcurrent, EqualTerminalWeightsLabelEverything8) {
  const int w = 9, h = 7;
  FakeSource source(w, h, 4);
  source.equal = true;
  WholeFrameGrabCut cut(w, h, nullptr);
  std::vector<uint8_t> labels(w * h, 4);
  // Frame 0 takes the caller-only path and frame 1 the worker path; both must settle the tie as 8.
  for (int frame = 0; frame < 2; ++frame) {
    cut.Run(source, labels.data(), labels.size());
    EXPECT_EQ(labels, std::vector<uint8_t>(w * h, 8)) << "frame " << frame;
  }
}

TEST(WholeFrameGrabCut, RefusesBadSizesAndShortLabelMaps) {
  EXPECT_THROW(WholeFrameGrabCut(0, 5, nullptr), std::invalid_argument);
  EXPECT_THROW(WholeFrameGrabCut(5, -1, nullptr), std::invalid_argument);
  WholeFrameGrabCut cut(5, 5, nullptr);
  FakeSource source(5, 5, 2);
  // One entry short of the 5 x 5 = 25 that the cut needs.
  std::vector<uint8_t> labels(24);
  EXPECT_THROW(cut.Run(source, labels.data(), labels.size()), std::invalid_argument);
  EXPECT_THROW(cut.Run(source, nullptr, 25), std::invalid_argument);
  // A refused call must not count as the first frame.
  EXPECT_FALSE(cut.Initialised());
}

TEST(TaskWorkerConcurrent, RunsTasksInOrderAndPassesExceptions) {
  // Linux limits thread names to 15 characters plus the terminator; a longer name must still give
  // a working thread.
  TaskWorker worker("a-name-longer-than-fifteen");
  std::vector<int> order;
  // The vector has no lock. Waiting on the futures orders the writes before the final read, and it
  // also ensures that no task touches the vector once it is destroyed, which happens before the
  // worker goes.
  auto a = worker.Post(std::packaged_task<void()>([&] { order.push_back(1); }));
  auto b = worker.Post(std::packaged_task<void()>([&] { order.push_back(2); }));
  auto c = worker.Post(std::packaged_task<void()>([] { throw std::logic_error("task"); }));
  a.get();
  b.get();
  EXPECT_THROW(c.get(), std::logic_error);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TaskWorkerConcurrent, IdleDestructionReturns) {
  // Destroying idle workers, some right after creation, must never hang on a missed wake-up.
  for (int i = 0; i < 50; ++i) {
    TaskWorker worker;
    // Even rounds destroy the worker straight after creation, odd rounds after it has finished one
    // task.
    if (i % 2) {
      auto done = worker.Post(std::packaged_task<void()>([] {}));
      done.get();
    }
  }
  // A cut that never ran a frame must be destroyed without hanging too.
  WholeFrameGrabCut cut(4, 4, nullptr);
}

}  // namespace
