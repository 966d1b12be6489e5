// Colour history with erf likelihood: the weight rows at three processing sizes (one thread and
// all), a stabilised frame with its warps, and the history update of each variant; every case
// counts the heap allocations per frame after a warm-up frame.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

#include "ModuleScene.h"
#include "alloc_counter.h"
#include "frame_bench.h"
#include "modules/AggressiveColorHistoryErf.h"
#include "modules/ColorTransform.h"
#include "modules/ConservativeColorHistoryErf.h"
#include "modules/MotionColorHistoryErf.h"
#include "utils/het_mem.h"

namespace {

using bench::AllocsPerFrame;
using Threads = bench::ThreadLimit;

// Scene frames with colour weights everywhere, so every pixel runs the erf likelihood.
std::vector<std::unique_ptr<vmo::Frame>> Frames(cv::Size size, int count, bool blockWall = false) {
  std::vector<std::unique_ptr<vmo::Frame>> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(module_test::MakeModuleScene(
        {.size = size, .seed = static_cast<uint32_t>(i + 1), .withUsers = true, .blockWall = blockWall}));
    frames.back()->maskWork.Mat().setTo(cv::Scalar(0));
  }
  return frames;
}

void Learn(ColorHistoryErf& module, const std::vector<std::unique_ptr<vmo::Frame>>& frames, int times) {
  const cv::Size size = frames[0]->colorWork.Mat().size();
  vmo::HetMem w = module_test::NodeWeights(size);
  for (int i = 0; i < times; ++i) {
    const vmo::Frame& f = *frames[static_cast<size_t>(i) % frames.size()];
    module.AddNodeWeightsSimple(f, w);
    module.update(f);
  }
}

// Args: width, height, threads (0: all).
void BM_ErfWeightRows(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Threads threads(state, state.range(2));
  ConservativeColorHistoryErf module("ConservativeColorHistoryErfLrg", {}, LrgColorTransform);
  const auto frames = Frames(size, 4);
  Learn(module, frames, 12);
  vmo::HetMem w = module_test::NodeWeights(size);
  module.AddNodeWeightsSimple(*frames[0], w);  // warm-up
  const AllocsPerFrame allocs;
  for (auto _ : state) {
    module.AddNodeWeightsSimple(*frames[1], w);
    benchmark::DoNotOptimize(w.ptr());
  }
  allocs.Report(state);
}
BENCHMARK(BM_ErfWeightRows)
    ->ArgNames({"w", "h", "threads"})
    ->Args({320, 180, 1})
    ->Args({320, 180, 0})
    ->Args({480, 270, 1})
    ->Args({480, 270, 0})
    ->Args({960, 540, 1})
    ->Args({960, 540, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One stabilised frame of the module: alignment, the three warps in, the rows, the warp back and
// the learning; the picture moves by 3 pixels every other frame so each frame is aligned. The
// allocations include the stabiliser's own.
void BM_ErfStabilisedFrame(benchmark::State& state) {
  const cv::Size size(320, 180);
  Threads threads(state, 0);
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"enable_video_stabilization", "1"}},
                                     IdentityColorTransform);
  auto frames = Frames(size, 1, true);
  frames.push_back(module_test::MakeModuleScene({.size = size, .withUsers = true, .blockWall = true}));
  vmo::Frame& moved = *frames.back();
  const cv::Mat shift = (cv::Mat_<float>(2, 3) << 1, 0, 3, 0, 1, 0);
  for (vmo::HetMem* plane : {&moved.colorWork, &moved.floatWorkA, &moved.floatWorkB, &moved.alphaWork}) {
    cv::Mat out;
    cv::warpAffine(plane->Mat(), out, shift, size, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    out.copyTo(plane->Mat());
  }
  moved.maskWork.Mat().setTo(cv::Scalar(0));
  Learn(module, frames, 12);
  bench::TraceAllocations(true);  // stacks of BENCH_ALLOC_TRACE's thread, when it is set
  const AllocsPerFrame allocs;
  int64_t aligned = 0, n = 0;
  vmo::HetMem w = module_test::NodeWeights(size);
  for (auto _ : state) {
    const vmo::Frame& f = *frames[static_cast<size_t>(n++) % 2];
    module.AddNodeWeightsSimple(f, w);
    module.update(f);
    aligned += module.StabilizerStatus() == ColorHistoryErf::kStatusAligned;
    benchmark::DoNotOptimize(w.ptr());
  }
  allocs.Report(state);
  state.counters["aligned_share"] = n ? double(aligned) / double(n) : 0.0;
}
BENCHMARK(BM_ErfStabilisedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: 0 aggressive (erosions 3), 1 conservative (shake detection on), 2 motion; all threads.
void BM_ErfUpdateHistory(benchmark::State& state) {
  const cv::Size size(320, 180);
  Threads threads(state, 0);
  std::unique_ptr<ColorHistoryErf> module;
  switch (state.range(0)) {
    case 0:
      module = std::make_unique<AggressiveColorHistoryErf>("AggressiveColorHistoryErf",
                                                           ParamMap{{"fg_erode", "3"}, {"bg_erode", "3"}},
                                                           IdentityColorTransform);
      break;
    case 1:
      module = std::make_unique<ConservativeColorHistoryErf>(
          "ConservativeColorHistoryErf", ParamMap{{"enable_camera_shaking_detection", "1"}}, IdentityColorTransform);
      break;
    default:
      module = std::make_unique<MotionColorHistoryErf>(ParamMap{}, LinearLrgColorTransform);
      break;
  }
  const auto frames = Frames(size, 4);
  Learn(*module, frames, 12);
  const AllocsPerFrame allocs;
  size_t n = 0;
  for (auto _ : state) module->update(*frames[n++ % frames.size()]);
  allocs.Report(state);
}
BENCHMARK(BM_ErfUpdateHistory)->ArgName("variant")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
