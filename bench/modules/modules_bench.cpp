// Weight-module framework: the cost of the row-loop dispatch and of the legacy downsampling.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ModuleScene.h"
#include "modules/NodeWeightParallelModule.h"
#include "modules/ProcessingSizeMapper.h"
#include "ue/UE_Config.h"
#include "utils/het_mem.h"

namespace {

// Adds a constant to its rows: almost all the time measured is the loop's own.
class TrivialRows : public NodeWeightParallelModule {
public:
  // serial is a member of the base class, so it can only be assigned in the body, after the base
  // has been constructed.
  explicit TrivialRows(bool runSerial) : NodeWeightParallelModule("Trivial", {}) { serial = runSerial; }
  // Writes only the rows from begin up to but not including end, so calls on separate ranges share
  // no pixels and need no lock.
  void AddNodeWeightsSimpleRows(const vmo::Frame&, vmo::HetMem& w, const Rows& rows) override {
    const int width = w.width();
    for (size_t y = rows.begin(); y < rows.end(); ++y) {
      float* row = reinterpret_cast<float*>(w.ptr(static_cast<int>(y)));
      for (int x = 0; x < width; ++x) row[x] += 1.0f;
    }
  }
};

// Args: width, height, serial (1) or TBB (0), threads (0: all).
void BM_RowLoop(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = state.range(3) ? static_cast<int>(state.range(3)) : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  // The frame only satisfies the signature; TrivialRows never reads it.
  auto frame = module_test::MakeModuleScene({.size = size, .withUsers = false});
  vmo::HetMem weights(size.width, size.height, vmo::HetMem::FMT_32FC1);
  weights.Mat().setTo(cv::Scalar(0));
  TrivialRows module(state.range(2) != 0);
  for (auto _ : state) {
    module.AddNodeWeightsSimple(*frame, weights);
    benchmark::DoNotOptimize(weights.ptr());
  }
  state.counters["threads"] = threads;
}
// Each size runs serially, through TBB on one thread, and through TBB on all threads. The first
// two do the same additions on one thread, so their difference is the price of the dispatch.
BENCHMARK(BM_RowLoop)
    ->ArgNames({"w", "h", "serial", "threads"})
    ->Args({320, 180, 1, 1})
    ->Args({320, 180, 0, 1})
    ->Args({320, 180, 0, 0})
    ->Args({960, 540, 1, 1})
    ->Args({960, 540, 0, 1})
    ->Args({960, 540, 0, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_DownsampleBgr(benchmark::State& state) {
  UE_Config config;  // crop 40/40/24/24, shift 1
  ProcessingSizeMapper mapper;
  mapper.Init(640, 480, config);
  std::vector<uint8_t> full(640 * 480 * 3);
  std::mt19937 rng(3);
  for (auto& v : full) v = static_cast<uint8_t>(rng());
  // Sized from the mapper, so Init has to come first; the three bytes per pixel match the BGR
  // layout of full.
  std::vector<uint8_t> proc(static_cast<size_t>(mapper.ProcessingArea()) * 3);
  for (auto _ : state) {
    mapper.DownsampleBgr(full, proc);
    benchmark::DoNotOptimize(proc.data());
  }
}
BENCHMARK(BM_DownsampleBgr)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so this file cannot be linked into one program with pipeline_bench.cpp, which has
// a main of its own.
BENCHMARK_MAIN();
