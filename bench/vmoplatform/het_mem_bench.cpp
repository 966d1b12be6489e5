// HetMem: sharing copy against pixel clone at 1920x1080 BGR.
#include <benchmark/benchmark.h>

#include "utils/het_mem.h"

// Times copy construction of a HetMem against clone on a filled 1920x1080 BGR image, with the
// source made once outside the timed loop.
static void BM_HetMemCopy(benchmark::State& state) {
  vmo::HetMem src(1920, 1080, vmo::HetMem::FMT_8UC3);
  src.Mat().setTo(cv::Scalar(1, 2, 3));
  for (auto _ : state) {
    vmo::HetMem copy(src);
    benchmark::DoNotOptimize(copy.ptr());
  }
}
BENCHMARK(BM_HetMemCopy);

static void BM_HetMemClone(benchmark::State& state) {
  vmo::HetMem src(1920, 1080, vmo::HetMem::FMT_8UC3);
  src.Mat().setTo(cv::Scalar(1, 2, 3));
  for (auto _ : state) {
    vmo::HetMem copy = src.clone();
    benchmark::DoNotOptimize(copy.ptr());
  }
  // Each clone counts as 1920 * 1080 * 3 = 6,220,800 bytes.
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 3);
}
BENCHMARK(BM_HetMemClone)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
