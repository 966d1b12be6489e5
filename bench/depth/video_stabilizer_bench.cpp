// The video stabiliser on a block texture: steady frames and frames after a 5-pixel shift, on one
// thread and on all threads; corner detection alone.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "modules/VideoStabilizer.h"

namespace {

cv::Mat Texture(int width, int height) {
  cv::RNG rng(11);
  cv::Mat small(height / 9 + 1, width / 9 + 1, CV_8UC3);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big;
  cv::resize(small, big, cv::Size(small.cols * 9, small.rows * 9), 0, 0, cv::INTER_NEAREST);
  return big;
}

// range(0): width (height 9/16 of it, or 480 at 640); range(1): 1 thread or all;
// range(2): 0 steady, 1 alternating 5-pixel shifts.
void BM_Process(benchmark::State& state) {
  const int width = int(state.range(0));
  const int height = width == 640 ? 480 : width * 9 / 16;
  const int threads = state.range(1) == 1 ? 1 : int(std::thread::hardware_concurrency());
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const cv::Mat texture = Texture(width + 20, height + 20);
  const cv::Mat a = texture(cv::Rect(10, 10, width, height)).clone();
  const cv::Mat b = texture(cv::Rect(5, 10, width, height)).clone();
  VideoStabilizer stab({}, "VideoStabilizer");
  if (stab.Process(a, cv::Mat()) != 1) state.SkipWithError("no reference");
  const bool shift = state.range(2) == 1;
  bool flip = false;
  for (auto _ : state) {
    // A shift frame restarts the search from the full radius after each reference reset.
    if (shift) {
      stab.ResetAlignment();
      flip = !flip;
    }
    benchmark::DoNotOptimize(stab.Process(shift && flip ? b : a, cv::Mat()));
  }
  state.counters["points"] = double(stab.Reference().size());
}
BENCHMARK(BM_Process)
    ->ArgsProduct({{320, 640}, {1, 0}, {0, 1}})
    ->ArgNames({"width", "one_thread", "shift"})
    ->Unit(benchmark::kMillisecond);

void BM_DetectFeaturePoints(benchmark::State& state) {
  const cv::Mat image = Texture(640, 480)(cv::Rect(0, 0, 640, 480)).clone();
  VideoStabilizer stab({}, "VideoStabilizer");
  for (auto _ : state) benchmark::DoNotOptimize(stab.DetectFeaturePoints(image, cv::Mat(), 0));
}
BENCHMARK(BM_DetectFeaturePoints)->Unit(benchmark::kMillisecond);

}  // namespace
