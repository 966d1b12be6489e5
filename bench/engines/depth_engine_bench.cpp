// Depth engine base: PostProcess from a 320x180 label image to a 1280x720 output on the
// joint-bilateral and the Gaussian path (one thread or all), and InitUE with a Ds5-like module list.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

#include "EngineCamera.h"
#include "EngineStub.h"
#include "bench_threads.h"
#include "frames/VmoFrame.h"
#include "ue/SetupInfo.h"
#include "utils/het_mem.h"

namespace {

using engine_test::Camera;

// The modules a Ds5 engine lists, with the keys each requires.
vmo::SetupInfo Ds5LikeCamera() {
  vmo::SetupInfo s = Camera();
  s.nodeModules = {
      {"ColorHistogram", {{"gamma", "1"}}},
      {"ConservativeColorHistoryErf", {{"gamma", "1"}, {"width", "320"}, {"height", "180"}}},
      {"BgDisparity", {{"bg_gamma", "1"}, {"hair_gamma", "1"}, {"sigma_inv_hair", "1"}, {"sigma_inv_bg", "1"}}},
      {"CornerDetector",
       {{"gamma", "3000"}, {"fg_threshold", "50.0"}, {"min_roi_size", "30"}, {"min_line_length", "10"},
        {"corner_angle_from", "80"}, {"corner_angle_to", "100"}}},
  };
  s.edgeModules = {{"Constant", {{"constant", "1"}}}, {"ColorHistory", {{"width", "320"}, {"height", "180"}}}};
  return s;
}

// Arg 0: threads (0 all); arg 1: 1 for the Gaussian path.
void BM_PostProcess(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  engine_test::StubEngine engine;
  engine.InitUE(Camera());
  engine.SetGaussianUpscale(state.range(1) != 0);
  auto frame = engine.createFrame();
  cv::RNG(3).fill(frame->color.Mat(), cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame->color.Mat(), frame->color.Mat(), {9, 9}, 0);
  cv::resize(frame->color.Mat(), frame->colorWork.Mat(), frame->colorWork.Mat().size(), 0, 0, cv::INTER_AREA);
  cv::Mat& labels = engine.LabelImage();
  for (auto _ : state) {
    state.PauseTiming();
    labels.setTo(4);  // a person-shaped outline; the Gaussian path erodes the alpha in place
    cv::ellipse(labels, {160, 60}, {28, 36}, 0, 0, 360, cv::Scalar(8), cv::FILLED);
    cv::rectangle(labels, cv::Rect(110, 90, 100, 90), cv::Scalar(8), cv::FILLED);
    state.ResumeTiming();
    engine.PostProcess(frame, nullptr);
    benchmark::DoNotOptimize(frame->alphaOut.ptr());
  }
}
BENCHMARK(BM_PostProcess)
    ->ArgNames({"threads", "gaussian"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InitUE(benchmark::State& state) {
  const vmo::SetupInfo setup = Ds5LikeCamera();
  for (auto _ : state) {
    engine_test::StubEngine engine;
    engine.InitUE(setup);
    benchmark::DoNotOptimize(engine.Modules().data());
  }
}
BENCHMARK(BM_InitUE)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
