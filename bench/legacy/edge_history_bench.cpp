// The background edge history at 960 x 540: dividers on the vector and the scalar path, on one
// thread and on all threads, and the learning step.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <thread>

#include <opencv2/core.hpp>

#include "modules/EdgeHistory2.h"
#include "utils/het_mem.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// A background left of the middle, a person right of it, a textured picture learnt a few times.
struct Scene {
  Scene() : gating(kWidth, kHeight, vmo::HetMem::FMT_32FC1) {
    cv::RNG rng(3);
    for (int x = 0; x < kWidth; ++x) gating.Mat().col(x).setTo(float(x - kWidth / 2) / 8.0f);
    colour.create(kHeight, kWidth, CV_8UC3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    left.create(kHeight, kWidth, CV_32FC1);
    up.create(kHeight, kWidth, CV_32FC1);
    rng.fill(left, cv::RNG::UNIFORM, 0.0, 765.0);
    rng.fill(up, cv::RNG::UNIFORM, 0.0, 765.0);
  }
  vmo::HetMem gating;
  cv::Mat colour, left, up;
};

// range(0): 1 vector path, 0 scalar; range(1): 1 one thread, 0 all threads.
void BM_ComputeDivider(benchmark::State& state) {
  const int threads = state.range(1) == 1 ? 1 : int(std::thread::hardware_concurrency());
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  Scene scene;
  EdgeHistory2 history(ParamMap{});
  history.SetInput(scene.gating);
  for (int i = 0; i < 3; ++i) history.Update(scene.colour);
  history.SetUseSimd(state.range(0) == 1);
  if (history.UseSimd() != (state.range(0) == 1)) state.SkipWithError("no vector path");
  for (auto _ : state) {
    history.ComputeDivider(scene.left, scene.up);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate |
                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeDivider)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"simd", "one_thread"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Update(benchmark::State& state) {
  Scene scene;
  EdgeHistory2 history(ParamMap{});
  history.SetInput(scene.gating);
  for (auto _ : state) {
    history.Update(scene.colour);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
