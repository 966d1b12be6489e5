// Block-matching stereo on a 240 x 320 (transposed 320 x 240) textured pair with 16
// disparities: the 16-bit search (cap 31) and the 32-bit search (cap 32), on one thread and on
// all threads.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>

#include "StereoPair.h"
#include "depth/DepthProcess.h"
#include "depth/StereoSAD.h"

namespace {

void BM_StereoSADComputeDisparity(benchmark::State& state) {
  const bool shorts = state.range(0) == 16;
  const bool oneThread = state.range(1) == 1;
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(240, 320);
  ParamMap params = DepthProcess::CreateDepthParams();
  params["sad_prefilter_cap"] = shorts ? "31" : "32";
  StereoSAD sad(params);
  cv::Mat disparity(pair.first.size(), CV_16S);
  const int savedThreads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : -1);
  for (auto _ : state) {
    sad.ComputeDisparity(pair.first, pair.second, disparity);
    benchmark::DoNotOptimize(disparity.data);
  }
  cv::setNumThreads(savedThreads);
  state.SetLabel(std::string(shorts ? "16-bit" : "32-bit") + (oneThread ? ", 1 thread" : ", all threads"));
}
BENCHMARK(BM_StereoSADComputeDisparity)
    ->ArgsProduct({{16, 32}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
