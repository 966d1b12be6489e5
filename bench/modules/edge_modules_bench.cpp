// Colour-contrast edge modules: one weight computation per iteration, simple against accelerated
// rows (ColorHistoryEdge) and scalar against four-lane loops (GaussEdge), with TBB and OpenCV
// limited to one thread or given all of them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ModuleScene.h"
#include "bench_threads.h"
#include "modules/ColorHistoryEdge.h"
#include "modules/GaussEdge.h"
#include "utils/het_mem.h"

namespace {

// Args: threads, accelerated (1) or simple (0), width, height.
template <typename Module>
void Run(benchmark::State& state, ParamMap params) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  const cv::Size size(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  params["width"] = std::to_string(size.width);
  params["height"] = std::to_string(size.height);
  auto frame = module_test::MakeModuleScene({.size = size, .blockWall = true});
  Module module(params);
  vmo::HetMem h = module_test::NodeWeights(size), v = module_test::NodeWeights(size);
  for (int i = 0; i < 3; ++i) {  // a history that has learned, so the dividers vary
    module.AddEdgeWeightsAccelerated(*frame, h, v);
    module.update(*frame);
  }
  const bool accelerated = state.range(1) != 0;
  for (auto _ : state) {
    if (accelerated) {
      module.AddEdgeWeightsAccelerated(*frame, h, v);
    } else {
      module.AddEdgeWeightsSimple(*frame, h, v);
    }
    benchmark::DoNotOptimize(h.ptr());
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(size.area()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ColorHistoryEdge(benchmark::State& state) {
  Run<ColorHistoryEdge>(state, {{"use_adaptive_sigma", "1"}, {"use_l1_norm", "1"}, {"bg_erode", "1"}});
}

void BM_GaussEdge(benchmark::State& state) {
  Run<GaussEdge>(state, {{"use_adaptive_sigma", "1"}, {"use_edge_history", "1"}, {"bg_erode", "1"}});
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "accelerated", "width", "height"});
  for (const auto& size : {std::pair{320, 180}, std::pair{960, 540}}) {
    for (int threads : {1, 0}) {
      for (int accelerated : {0, 1}) b->Args({threads, accelerated, size.first, size.second});
    }
  }
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_ColorHistoryEdge)->Apply(Sizes);
BENCHMARK(BM_GaussEdge)->Apply(Sizes);
