// Colour histogram and colour history nodes: the weight rows (one thread and all) and the learning
// pass at two processing sizes; every case counts the heap allocations per frame after a warm-up.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "ModuleScene.h"
#include "alloc_counter.h"
#include "frame_bench.h"
#include "modules/ColorHistogramNode.h"
#include "modules/ConservativeColorHistory.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

using bench::AllocsPerFrame;
using Threads = bench::ThreadLimit;

// Scene frames with the region plane open everywhere, so every pixel is weighted; the Gaussian
// colour plane is made before timing, as the engine's first reader would.
std::vector<std::unique_ptr<vmo::Frame>> Frames(cv::Size size, int count, bool changedUser) {
  std::vector<std::unique_ptr<vmo::Frame>> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(module_test::MakeModuleScene({.size = size, .seed = static_cast<uint32_t>(i + 1)}));
    frames.back()->maskWork.Mat().setTo(cv::Scalar(0));
    frames.back()->users->front().flagA = changedUser ? 1 : 0;
    frames.back()->gaussColor();
  }
  return frames;
}

void Learn(NodeWeightModule& module, const std::vector<std::unique_ptr<vmo::Frame>>& frames, int times) {
  vmo::HetMem w = module_test::NodeWeights(frames[0]->colorWork.Mat().size());
  for (int i = 0; i < times; ++i) {
    const vmo::Frame& f = *frames[static_cast<size_t>(i) % frames.size()];
    module.AddNodeWeightsSimple(f, w);
    module.update(f);
  }
}

std::unique_ptr<NodeWeightModule> Make(int64_t which) {
  if (which == 0) return std::make_unique<ColorHistogramNode>(ParamMap{{"fg_erode", "2"}});
  return std::make_unique<ConservativeColorHistory>(ParamMap{{"bg_erode", "1"}});
}

// Args: module (0 ColorHistogramNode, 1 ConservativeColorHistory), width, height, threads (0: all).
void BM_ColorNodeRows(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  Threads threads(state, state.range(3));
  auto module = Make(state.range(0));
  const auto frames = Frames(size, 4, false);
  Learn(*module, frames, 14);
  vmo::HetMem w = module_test::NodeWeights(size);
  module->AddNodeWeightsSimple(*frames[1], w);  // warm-up
  const AllocsPerFrame allocs;
  for (auto _ : state) {
    module->AddNodeWeightsSimple(*frames[1], w);
    benchmark::DoNotOptimize(w.ptr());
  }
  allocs.Report(state);
}

// Args: module, width, height, threads (0: all), a changed user in every frame (1) or none (0).
// The learning passes are serial; the thread limit shows they do not depend on it.
void BM_ColorNodeUpdate(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  Threads threads(state, state.range(3));
  auto module = Make(state.range(0));
  const auto frames = Frames(size, 4, state.range(4) != 0);
  Learn(*module, frames, 14);
  const AllocsPerFrame allocs;
  size_t n = 0;
  for (auto _ : state) module->update(*frames[n++ % frames.size()]);
  allocs.Report(state);
}

void Sizes(benchmark::internal::Benchmark* b, bool users) {
  for (int64_t module : {0, 1}) {
    for (auto [w, h] : {std::pair<int64_t, int64_t>{320, 180}, {960, 540}}) {
      for (int64_t threads : {1, 0}) {
        if (!users) {
          b->Args({module, w, h, threads});
          continue;
        }
        for (int64_t changed : {0, 1}) {
          if (module == 0 && changed) continue;  // the histogram node reads no user
          b->Args({module, w, h, threads, changed});
        }
      }
    }
  }
}

BENCHMARK(BM_ColorNodeRows)
    ->ArgNames({"module", "w", "h", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColorNodeUpdate)
    ->ArgNames({"module", "w", "h", "threads", "changed"})
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
