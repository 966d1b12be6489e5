// Per-user depth history update and the face tracker's step with a scripted aligner, on one thread.
#include <benchmark/benchmark.h>

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "depth/UserHistory2.h"
#include "head/FaceTracker.h"

namespace {

constexpr int kUser = 5;

// Half the image the user (depth alternating by 150 so both branches run), a quarter another user,
// the rest background.
void UserHistoryUpdate(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::Mat depth(h, w, CV_16S), labels(h, w, CV_32S);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      depth.at<int16_t>(y, x) = static_cast<int16_t>(1000 + ((x + y) % 2) * 150);
      labels.at<int32_t>(y, x) = x < w / 2 ? kUser : y < h / 2 ? 6 : 0;
    }
  cv::Mat depth2 = depth.clone();
  depth2 += 150;
  UserHistory2 history(w, h);
  bool flip = false;
  for (auto _ : state) {
    history.Update(flip ? depth2 : depth, labels, kUser);
    flip = !flip;
    benchmark::DoNotOptimize(history.UserConfidence());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(UserHistoryUpdate)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

struct FixedStabilizer : FaceStabilizer {
  int answer = 1;
  bool tracking = false;
  int instability = 0;
  cv::Mat transform = (cv::Mat_<float>(2, 3) << 1, 0, -2, 0, 1, 1);
  int Process(const cv::Mat&, const cv::Mat&) override { return answer; }
  int Reset(const cv::Mat&, const cv::Mat&) override { return 1; }
  bool IsTracking() const override { return tracking; }
  const cv::Mat& Transform() const override { return transform; }
  int Instability() const override { return instability; }
};

// range(0) 0: a new reference each frame (face mask built); 1: aligned and renewed each frame
// (face mask built, one stored 8-bit image moved into the new reference).
void FaceTrackerTrack(benchmark::State& state) {
  cv::setNumThreads(1);
  const bool rebase = state.range(0) == 1;
  auto fake = std::make_unique<FixedStabilizer>();
  FixedStabilizer* f = fake.get();
  FaceTracker tracker(std::move(fake));
  cv::Mat colour(480, 640, CV_8UC3, cv::Scalar::all(80));
  cv::Mat labels(480, 640, CV_32S, cv::Scalar(0));
  labels(cv::Rect(200, 100, 240, 380)).setTo(kUser);
  TrackBox head;
  head.top = 100;
  head.bottom = 220;
  head.left = 260;
  head.right = 380;
  tracker.Track(colour, labels, head);
  if (rebase) {
    tracker.StoreTrackedImage("LR_HAIR_MASK", cv::Mat(480, 640, CV_8U, cv::Scalar(255)), CV_8U);
    f->tracking = true;
    f->answer = 4;
    f->instability = 6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tracker.Track(colour, labels, head));
  cv::setNumThreads(-1);
}
BENCHMARK(FaceTrackerTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
