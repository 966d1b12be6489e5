// Block-matching stereo on a 240 x 320 transposed textured pair with 16 disparities: the 16-bit and
// the 32-bit search, on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "StereoPair.h"
#include "SyntheticScene.h"
#include "depth/DepthProcess.h"
#include "depth/StereoSAD.h"

namespace {

void BM_StereoSADComputeDisparity(benchmark::State& state) {
  const bool shorts = state.range(0) == 16;
  const bool oneThread = state.range(1) == 1;
  const float fx = 0.89f * 320;
  const auto scene = depth_test::SyntheticScene(320, 240, fx).Render();
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(scene, fx, 6 * 1200.0f / fx, 7);
  // The generator hands the matcher the transposed pair.
  const cv::Mat first = pair.first.t(), second = pair.second.t();
  ParamMap params = DepthProcess::CreateDepthParams();
  if (!shorts) params["sad_prefilter_cap"] = "32";  // beyond 16-bit sums
  StereoSAD sad(params);
  cv::Mat disparity(first.size(), CV_16SC1);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : -1);
  for (auto _ : state) {
    sad.ComputeDisparity(first, second, disparity);
    benchmark::DoNotOptimize(disparity.data);
  }
  cv::setNumThreads(threads);
  state.SetLabel(std::string(shorts ? "16-bit" : "32-bit") + (oneThread ? ", 1 thread" : ", all threads"));
}
BENCHMARK(BM_StereoSADComputeDisparity)->ArgsProduct({{16, 32}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
