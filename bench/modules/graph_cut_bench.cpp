// Grid graph cut on a rendered person scene, and equal-value region labelling.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ModuleScene.h"
#include "modules/GraphModules.h"
#include "modules/RectGraphCut.h"
#include "modules/RunLengthLabeler.h"
#include "utils/het_mem.h"

namespace {

// Node weight: signed distance to the outline (clamped) plus noise, so the cut has real work.
class SceneNode : public NodeWeightModule {
public:
  // All weights are computed once here, so the cost inside a timed cut is a single matrix
  // addition. The fixed seed and the row-by-row drawing order give the same noise on every run.
  explicit SceneNode(const vmo::Frame& frame) : NodeWeightModule("SceneDistance", {}) {
    const cv::Mat distance = module_test::SignedDistance(frame.alphaWork.Mat());
    weights_.create(distance.size(), CV_32FC1);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    // The clamp limits the clean weight to -40..40: a distance of 30 counts as 10 and gives 40.
    // One pixel from the outline it is only 4, less than the noise deviation of 6, so signs can
    // flip there, while far from it they practically never do.
    for (int y = 0; y < distance.rows; ++y)
      for (int x = 0; x < distance.cols; ++x)
        weights_.at<float>(y, x) = 4.0f * std::clamp(distance.at<float>(y, x), -10.0f, 10.0f) + noise(rng);
  }
  void AddNodeWeightsSimple(const vmo::Frame&, vmo::HetMem& plane) override { plane.Mat() += weights_; }

private:
  cv::Mat weights_;
};

// Edge weight: high between similar colours, low across the person's outline.
class SceneContrast : public EdgeWeightModule {
public:
  // h_ at (y, x) holds the link to the left neighbour and v_ the link to the one above. Column 0
  // of h_ and row 0 of v_ have no such neighbour and stay at zero.
  explicit SceneContrast(const vmo::Frame& frame) : EdgeWeightModule("SceneContrast", {}) {
    const cv::Mat& c = frame.colorWork.Mat();
    h_ = cv::Mat::zeros(c.size(), CV_32FC1);
    v_ = cv::Mat::zeros(c.size(), CV_32FC1);
    auto weight = [](const cv::Vec3b& a, const cv::Vec3b& b) {
      // Converted to double before subtracting, because Vec3b subtraction saturates: 10 - 20 would
      // give 0 and hide the difference.
      const double d = cv::norm(cv::Vec3d(a) - cv::Vec3d(b));
      // Equal colours give 20, a colour distance of 30 gives 20 * exp(-0.5), about 12.1, and a
      // distance of 60 about 2.7.
      return static_cast<float>(20.0 * std::exp(-d * d / (2.0 * 30.0 * 30.0)));
    };
    for (int y = 0; y < c.rows; ++y) {
      for (int x = 0; x < c.cols; ++x) {
        if (x > 0) h_.at<float>(y, x) = weight(c.at<cv::Vec3b>(y, x), c.at<cv::Vec3b>(y, x - 1));
        if (y > 0) v_.at<float>(y, x) = weight(c.at<cv::Vec3b>(y, x), c.at<cv::Vec3b>(y - 1, x));
      }
    }
  }
  void AddEdgeWeightsSimple(const vmo::Frame&, vmo::HetMem& h, vmo::HetMem& v) override {
    h.Mat() += h_;
    v.Mat() += v_;
  }

private:
  cv::Mat h_, v_;
};

// Args: width, height, threads (0: all).
void BM_GraphCutRun(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = state.range(2) ? static_cast<int>(state.range(2)) : tbb::info::default_concurrency();
  // Has to outlive the timed loop, since the cap ends when this object is destroyed.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  auto frame = module_test::MakeModuleScene({.size = size});
  GraphModules modules;
  modules.AddNode(std::make_shared<SceneNode>(*frame));
  modules.AddEdge(std::make_shared<SceneContrast>(*frame));
  RectGraphCut<float> cut(size.width, size.height, 1);
  std::vector<uint8_t> labels(static_cast<size_t>(size.area()));
  cut.Run(frame.get(), &modules, labels.data());  // the first run wires the grid
  int64_t augmentations = 0;
  for (auto _ : state) {
    cut.Run(frame.get(), &modules, labels.data());
    // Summed over the iterations and divided by their number below, as the counter is created
    // without an averaging flag.
    augmentations += cut.Augmentations();
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["augmentations/frame"] =
      benchmark::Counter(static_cast<double>(augmentations) / static_cast<double>(state.iterations()));
  state.counters["threads"] = threads;
}
BENCHMARK(BM_GraphCutRun)
    ->ArgNames({"w", "h", "threads"})
    ->Args({320, 180, 1})
    ->Args({320, 180, 0})
    ->Args({256, 192, 1})
    ->Args({256, 192, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1/4/8 class map of the person at 640x480 with 3% speckle, minimum region 8.
void BM_RunLengthLabel(benchmark::State& state) {
  const cv::Size size(640, 480);
  const cv::Mat person = module_test::PersonMask(size);
  std::vector<uint8_t> map(static_cast<size_t>(size.area()));
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> speckle(0, 99);
  const uint8_t classes[3] = {1, 4, 8};
  // The plain map holds only 8 for the person and 4 elsewhere; class 1 comes from speckle alone. A
  // speckled pixel draws from all three classes and so keeps its old value one time in three,
  // which leaves about 2% of the pixels really changed.
  for (int i = 0; i < size.area(); ++i) {
    map[i] = person.data[i] ? 8 : 4;
    if (speckle(rng) < 3) map[i] = classes[rng() % 3];
  }
  std::vector<uint8_t> work(map.size());
  RunLengthLabeler labeler(size.width, size.height);
  for (auto _ : state) {
    // Label gets a writable pointer, so each iteration starts again from the untouched map, with
    // the copy kept out of the measured time. Both vectors have the same size, so the assignment
    // reuses work's storage.
    state.PauseTiming();
    work = map;
    state.ResumeTiming();
    labeler.Label(work.data(), 8);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_RunLengthLabel)->Unit(benchmark::kMillisecond);

}  // namespace
