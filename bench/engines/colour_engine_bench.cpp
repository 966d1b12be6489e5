// The colour engine at 1280x720 with and without the segmenter, and the joint-bilateral upscaler.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/UpscaleJBF.h"
#include "engines/UserExtraction2D.h"
#include "frames/VmoFrame.h"
#include "ue/SetupInfo.h"

namespace {
// Times whole colour engine runs, the same engine with its pre- and post-processing steps called
// directly, and a separate upscaler on drawn masks. The engine benchmarks share this fixture,
// which initialises the engine before asking it for a frame and fills the colour plane with noise
// once. Each benchmark then reuses its frame or output for all its iterations, so setup is not
// timed.
struct Engine {
  vmo::UserExtraction2D engine{Landscape16x9, nullptr};
  std::shared_ptr<vmo::Frame> frame;
  UE_Baton baton;
  Engine() {
    vmo::SetupInfo s;
    s.colorWidth = 1280;
    s.colorHeight = 720;
    engine.InitUE(s);
    frame = engine.createFrame();
    cv::randu(frame->color.Mat(), 0, 255);
  }
};
}  // namespace

static void BM_UserExtraction2D_Run(benchmark::State& state) {
  Engine e;
  for (auto _ : state) e.engine.run(e.frame, e.baton);
}
BENCHMARK(BM_UserExtraction2D_Run)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything but the segmentation call: output sharing and the processing-size planes.
static void BM_UserExtraction2D_WithoutSegmenter(benchmark::State& state) {
  // Run is never called on this engine, so PostProcess works on whatever the frame and engine hold
  // without a segmentation result.
  Engine e;
  for (auto _ : state) {
    e.engine.PreProcess(e.frame);
    e.engine.PostProcess(e.frame);
  }
}
BENCHMARK(BM_UserExtraction2D_WithoutSegmenter)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_UpscaleJBF_320x180_to_1280x720(benchmark::State& state) {
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0)), guide(720, 1280, CV_8UC1), out;
  cv::circle(alpha, {160, 90}, 60, cv::Scalar(255), cv::FILLED);
  cv::randu(guide, 0, 255);
  // The ring has the same centre and radius as the disc in alpha; its thickness of 6 straddles the
  // outline, covering radii of about 57 to 63. The guide is 4 times larger in both directions.
  cv::Mat band(180, 320, CV_8UC1, cv::Scalar(0));
  cv::circle(band, {160, 90}, 60, cv::Scalar(255), 6);  // the uncertain ring around the outline
  vmo::UpscaleJBF<15, 2> up(true, true);
  for (auto _ : state) up.Process(alpha, guide, band, out);
}
// Wall time is used for the measurement, so work handed to other threads is counted too.
BENCHMARK(BM_UpscaleJBF_320x180_to_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
