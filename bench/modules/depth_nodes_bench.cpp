// Disparity, pixel-wise history and lurker node modules: one weight entry per iteration at the
// processing size, with TBB limited to one thread or given all of them.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cmath>
#include <memory>
#include <string>

#include "ModuleScene.h"
#include "modules/BgDisparityNode.h"
#include "modules/DisparityNode.h"
#include "modules/LurkerDetectorNode.h"
#include "modules/PixelWiseHistory.h"
#include "utils/het_mem.h"

namespace {

// The two PixelWiseHistory benchmarks repeat these numbers as the strings "320" and "180" in their
// parameters, so a new size has to be entered there as well.
const cv::Size kSize(320, 180);

// Caps TBB for as long as the object lives, so each benchmark holds it as a named local until its
// loop has finished. An argument of 0 becomes TBB's default concurrency, and the reported counter
// shows that resolved number rather than the 0.
struct Threads {
  explicit Threads(benchmark::State& state)
      : count(state.range(0) ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency()),
        limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(count)) {
    state.counters["threads"] = count;
  }
  // Must stay declared before limit: members are initialised in declaration order, and limit's
  // initialiser reads count.
  int count;
  tbb::global_control limit;
};

vmo::HetMem Weights(cv::Size size) {
  vmo::HetMem w(size.width, size.height, vmo::HetMem::FMT_32FC1);
  w.Mat().setTo(cv::Scalar(0));
  return w;
}

// Allocation and zeroing of the plane happen before the timed loop. The plane is not cleared
// between iterations, so whatever an entry adds to it carries over into the next one.
void RunEntry(benchmark::State& state, NodeWeightModule& node, const vmo::Frame& frame, bool accelerated) {
  vmo::HetMem w = Weights(frame.workSize);
  for (auto _ : state) {
    if (accelerated) {
      node.AddNodeWeightsAccelerated(frame, w);
    } else {
      node.AddNodeWeightsSimple(frame, w);
    }
    benchmark::DoNotOptimize(w.ptr());
  }
}

// Arg 0: threads (0 all); arg 1: accelerated (1) or simple (0) entry.
void BM_BgDisparity(benchmark::State& state) {
  Threads threads(state);
  auto frame = module_test::MakeModuleScene({.size = kSize, .withUsers = false});
  BgDisparityNode node({{"bg_gamma", "300"}, {"hair_gamma", "200"}, {"sigma_inv_hair", "0.05"}, {"sigma_inv_bg", "0.02"}});
  RunEntry(state, node, *frame, state.range(1) != 0);
}

// Arg 2: exponential (1) or quadratic (0).
void BM_Disparity(benchmark::State& state) {
  Threads threads(state);
  auto frame = module_test::MakeModuleScene({.size = kSize, .withUsers = false});
  DisparityNode node({{"gamma", "5000"}, {"hair_gamma", "400"}, {"sigma_inv_hair", "0.01"}, {"sigma_inv_fg", "0.5"},
                      {"offset_fg", "10"}, {"sigma_inv_bg", "0.03"}, {"offset_bg", "4"},
                      {"use_exp", state.range(2) ? "1" : "0"}});
  RunEntry(state, node, *frame, state.range(1) != 0);
}

// Arg 1: history length. The rings are filled first so every entry holds a colour.
void BM_PixelWiseHistory(benchmark::State& state) {
  Threads threads(state);
  auto frame = module_test::MakeModuleScene({.size = kSize, .withUsers = false});
  PixelWiseHistory node({{"width", "320"}, {"height", "180"}, {"radius", "2"},
                         {"history_length", std::to_string(state.range(1))}, {"sigma", "200"}});
  // With length 4 this makes four updates from the same frame, all outside the timing.
  for (int i = 0; i < state.range(1); ++i) node.update(*frame);
  RunEntry(state, node, *frame, false);
}

// Arg 0 is the history length here, not a thread count. No Threads object is made, so TBB keeps
// its default parallelism, and the timed updates start on a node that has had none before.
void BM_PixelWiseHistoryUpdate(benchmark::State& state) {
  auto frame = module_test::MakeModuleScene({.size = kSize, .withUsers = false});
  PixelWiseHistory node({{"width", "320"}, {"height", "180"}, {"history_length", std::to_string(state.range(0))}});
  for (auto _ : state) node.update(*frame);
}

// Arg 1: the scene's person (0) or a long wavy outline across the whole picture as well (1).
void BM_LurkerDetector(benchmark::State& state) {
  Threads threads(state);
  auto frame = module_test::MakeModuleScene({.size = kSize, .withUsers = false});
  if (state.range(1)) {
    cv::Mat mask = module_test::PersonMask(kSize);
    for (int x = 0; x < kSize.width; ++x) {
      // The sine moves the edge by less than 25 rows around row 120, so the strip below it is at
      // least 35 rows high and the rectangle stays inside the picture. One wave takes about 38
      // columns, giving roughly eight and a half across 320. At x = 9 the offset is 24.9, cut to
      // 24, so top is 144.
      const int top = 120 + static_cast<int>(25.0 * std::sin(x / 6.0));
      mask(cv::Rect(x, top, 1, kSize.height - top)).setTo(cv::Scalar(255));
    }
    const cv::Mat distance = module_test::SignedDistance(mask);
    // A reference into the frame, so the loop below overwrites the plane the scene came with; with
    // arg 1 at 0 that plane is left as MakeModuleScene made it.
    cv::Mat& signedRegion = frame->floatWorkA.Mat();
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const float d = distance.at<float>(y, x);
        // Distances of up to 2 on either side of the outline collapse to 0, leaving a zero band
        // between positive and negative areas: -1.5 becomes 0 while 2.5 is kept.
        signedRegion.at<float>(y, x) = std::abs(d) <= 2.0f ? 0.0f : d;
      }
    }
  }
  LurkerDetectorNode node({{"gamma", "800"}, {"bg_prob", "0.1"}});
  RunEntry(state, node, *frame, false);
  // Read after the loop, so it describes the node's state after the last iteration.
  state.counters["regions"] = static_cast<double>(node.Regions().size());
}

}  // namespace

// Wall time is used because the work may run on TBB workers, whose CPU time the main thread's
// clock would miss.
BENCHMARK(BM_BgDisparity)->ArgNames({"threads", "accel"})->ArgsProduct({{1, 0}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Disparity)
    ->ArgNames({"threads", "accel", "exp"})
    ->ArgsProduct({{1, 0}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PixelWiseHistory)->ArgNames({"threads", "length"})->ArgsProduct({{1, 0}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelWiseHistoryUpdate)->ArgNames({"length"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LurkerDetector)->ArgNames({"threads", "long"})->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
