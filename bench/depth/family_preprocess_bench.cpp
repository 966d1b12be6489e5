// Camera-family depth pre-processing on the synthetic scene: each family's Process at its
// engine's size, the typical family also at 640x480; on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthFamilyParams.h"
#include "depth/DepthPreprocessDS.h"
#include "depth/DepthPreprocessDs415.h"
#include "depth/DepthPreprocessDs5.h"
#include "depth/DepthPreprocessIVCam15.h"
#include "depth/DepthPreprocessMantis.h"
#include "depth/DepthPreprocessMora.h"
#include "depth/DepthPreprocessPgMs.h"
#include "depth/DepthPreprocessPgRs.h"
#include "depth/DepthPreprocessPrimesense.h"
#include "depth/DepthPreprocessSk.h"
#include "depth/DepthPreprocessSynthetic.h"

namespace {

// One row of the benchmark table: which parameters to create, which class to build and the image
// sizes to feed it.
struct Family {
  const char* name;
  DepthFamily family;
  // A common signature for all rows, so the benchmark body needs no knowledge of the concrete
  // class.
  std::function<std::unique_ptr<DepthPreprocess>(const vmo::SetupInfo&, const ParamMap&)> make;
  // processing becomes the colour size in the setup, depth the depth size and that of the aligned
  // images, and raw the size of the rendered input scene.
  cv::Size processing, depth, raw;
};

// P must derive from DepthPreprocess and be constructible from a setup and a parameter map; each
// instantiation then fits the make field.
template <class P>
std::unique_ptr<DepthPreprocess> Make(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<P>(setup, params);
}

// The row index is the benchmark's first argument, so inserting or moving a row renumbers the
// runs. The sizes may differ within a row: Mantis takes a 320x240 scene, has a 160x120 depth size
// and processes at 160x90.
const Family kFamilies[] = {
    {"Typical", DepthFamily::Typical, Make<DepthPreprocess>, {320, 240}, {320, 240}, {320, 240}},
    {"Typical", DepthFamily::Typical, Make<DepthPreprocess>, {640, 480}, {640, 480}, {640, 480}},
    {"DS", DepthFamily::Ds, Make<DepthPreprocessDS>, {320, 240}, {320, 240}, {320, 240}},
    {"Ds415", DepthFamily::Ds415, Make<DepthPreprocessDs415>, {320, 180}, {320, 180}, {640, 360}},
    {"Ds5", DepthFamily::Ds5, Make<DepthPreprocessDs5>, {320, 180}, {320, 180}, {320, 180}},
    {"IVCam15", DepthFamily::IVCam15, Make<DepthPreprocessIVCam15>, {320, 240}, {320, 240}, {320, 240}},
    {"Mantis", DepthFamily::Mantis, Make<DepthPreprocessMantis>, {160, 90}, {160, 120}, {320, 240}},
    {"Mora", DepthFamily::Mora, Make<DepthPreprocessMora>, {320, 240}, {320, 240}, {320, 240}},
    {"PgMs", DepthFamily::PgMs, Make<DepthPreprocessPgMs>, {256, 192}, {256, 192}, {256, 192}},
    {"PgRs", DepthFamily::PgRs, Make<DepthPreprocessPgRs>, {256, 192}, {256, 192}, {256, 192}},
    {"Primesense", DepthFamily::Primesense, Make<DepthPreprocessPrimesense>, {320, 240}, {320, 240}, {640, 480}},
    {"Sk", DepthFamily::Sk, Make<DepthPreprocessSk>, {320, 240}, {320, 240}, {320, 240}},
    {"Synthetic", DepthFamily::Synthetic, Make<DepthPreprocessSynthetic>, {320, 180}, {320, 180}, {320, 180}},
};

void BM_FamilyProcess(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const bool all = state.range(1) == 0;
  const int threads = all ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  const tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
  // The scene is rendered at the raw size with a focal length in proportion. For Primesense that
  // is 569.6 at 640 wide against a depthFx of 284.8 at 320 wide, which is the same field of view.
  const depth_test::ScenePlanes in =
      depth_test::SyntheticScene(f.raw.width, f.raw.height, 0.89f * f.raw.width).Noise(4, 1).Render();
  vmo::SetupInfo setup;
  setup.colorWidth = f.processing.width;
  setup.colorHeight = f.processing.height;
  setup.depthWidth = f.depth.width;
  setup.depthHeight = f.depth.height;
  setup.colorFx = setup.colorFy = 0.89f * f.processing.width;
  setup.depthFx = setup.depthFy = 0.89f * f.depth.width;
  // The parameters come from the same row as the class, so the two always belong together;
  // building both is not timed.
  const std::unique_ptr<DepthPreprocess> pre = f.make(setup, CreateFamilyParams(f.family));
  // Only the aligned images are allocated up front. The others start empty and live outside the
  // loop, so memory allocated in one iteration can serve the next.
  cv::Mat aligned(f.depth, CV_16SC1), alignedIr(f.depth, CV_16SC1), range, processed, labels, none;
  for (auto _ : state) {
    pre->Process(in.depth, in.infrared, in.uv, in.bgr, none, range, aligned, alignedIr, processed, labels, true,
                 false);
    benchmark::DoNotOptimize(labels.data);
  }
  // The label shows the depth size, not the raw one, and it is what tells the two Typical rows
  // apart.
  state.SetLabel(std::string(f.name) + " " + std::to_string(f.depth.width) + "x" + std::to_string(f.depth.height) +
                 (all ? " all threads" : " 1 thread"));
}
// CreateDenseRange includes its upper end, hence the - 1. The 13 rows with two thread settings
// each give 26 runs.
BENCHMARK(BM_FamilyProcess)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kFamilies) - 1, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
