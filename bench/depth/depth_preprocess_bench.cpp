// Depth pre-processing on the synthetic scene: the base Process and the small-component filter,
// on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <thread>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "depth/DepthPreprocess.h"
#include "depth/DepthProcess.h"

namespace {

// The second benchmark argument selects the thread count: 0 means all hardware threads, other
// values mean one.
int Threads(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void BM_Process(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width * 3 / 4;
  // The cap lasts as long as this object lives, so it must stay a named local that outlives the
  // timed loop.
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, Threads(state));
  // The focal length grows with the width (284.8 at 320, 569.6 at 640), so both sizes see the same
  // field of view.
  const depth_test::ScenePlanes in =
      depth_test::SyntheticScene(width, height, 0.89f * width).Noise(4, 1).Render();
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = width;
  setup.colorHeight = setup.depthHeight = height;
  setup.colorFx = setup.depthFx = 0.89f * width;
  DepthPreprocess pre(setup, DepthProcess::CreateDepthParams());
  cv::Mat aligned(height, width, CV_16SC1), alignedIr(height, width, CV_16SC1), processed, labels, none;
  for (auto _ : state) {
    pre.Process(in.depth, in.infrared, in.uv, in.bgr, none, none, aligned, alignedIr, processed, labels, true, false);
    benchmark::DoNotOptimize(labels.data);
  }
  state.SetLabel(Threads(state) == 1 ? "1 thread" : "all threads");
}
// The product gives four runs: each width with one thread and with all threads.
BENCHMARK(BM_Process)->ArgsProduct({{320, 640}, {1, 0}})->Unit(benchmark::kMillisecond);

// The small-island filter on the positive-depth mask of a noisy scene with scattered specks.
void BM_FilterSmallCCFg(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, Threads(state));
  depth_test::ScenePlanes in = depth_test::SyntheticScene(640, 480, 570.0f).Render();
  cv::RNG rng(5);
  // The fixed seed gives the same holes in each run. Positions may repeat, so at most 4000 of the
  // 307200 pixels (about 1.3%) become zero and drop out of the mask below.
  for (int i = 0; i < 4000; ++i) in.depth.at<int16_t>(rng.uniform(0, 480), rng.uniform(0, 640)) = 0;
  const cv::Mat mask = in.depth > 0;
  FastConnectedComponent cc;
  cv::Mat labels;
  for (auto _ : state) {
    cc.FilterSmallCCFg(mask, 100, labels);
    benchmark::DoNotOptimize(labels.data);
  }
  state.SetLabel(Threads(state) == 1 ? "1 thread" : "all threads");
}
// The size is fixed in the body; 640 only fills the first argument so that Threads finds its flag
// in the second.
BENCHMARK(BM_FilterSmallCCFg)->Args({640, 1})->Args({640, 0})->Unit(benchmark::kMillisecond);

}  // namespace
