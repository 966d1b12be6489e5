// Each registered depth family per frame, made through the registry and fed the synthetic scene as
// its camera delivers it (colour and depth sizes, UV map, infrared), on one thread or all.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "FamilyCameras.h"
#include "FamilyScene.h"
#include "bench_threads.h"
#include "engines/UserExtraction.h"
#include "frames/VmoFrame3D.h"
#include "ue/UE_Baton.h"

namespace {

// Arg 0: row of the family cameras; arg 1: threads (0 all).
void BM_FamilyRun(benchmark::State& state) {
  const engine_test::FamilyCamera& c = engine_test::FamilyCameras()[state.range(0)];
  bench::TbbAndCvThreads threads(state, state.range(1));
  state.SetLabel(c.engineClass);
  const ParamMap params;
  vmo::EngineInstance made = engine_test::MakeRegisteredEngine(c.family, c.engineClass, c.aspect, params);
  auto* engine = dynamic_cast<UserExtraction*>(made.engine.get());
  if (!engine) {
    state.SkipWithError("no depth engine for this family");
    return;
  }
  const cv::Size rawDepth = engine->DepthWorkingSize() * c.depthScale;
  const vmo::SetupInfo setup = engine_test::FamilyCameraSetup(c.colour, rawDepth);
  if (engine->InitUE(setup) != 0) {
    state.SkipWithError("InitUE failed");
    return;
  }
  // A small pool as the extractor keeps: frame n-1 stays the reference while n runs.
  std::vector<std::shared_ptr<vmo::Frame>> pool = {engine->createFrame(), engine->createFrame(), engine->createFrame()};
  auto* layout = dynamic_cast<vmo::Frame3D*>(pool[0].get());
  if (!layout) {
    state.SkipWithError("not a depth frame");
    return;
  }
  const engine_test::FamilyScene scene(c.colour, engine->ProcessingSize(), layout->depthProcSize,
                                       layout->depth.Mat().size(), c.personMm);
  UE_Baton baton;
  int n = 0;
  auto next = [&] {
    std::shared_ptr<vmo::Frame>& frame = pool[n % pool.size()];
    frame->Reset();
    scene.Fill(*frame, n % 20);
    ++n;
    return frame;
  };
  for (int i = 0; i < 10; ++i) engine->run(next(), baton);  // the user found and tracked
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<vmo::Frame> frame = next();
    state.ResumeTiming();
    engine->run(frame, baton);
    benchmark::DoNotOptimize(frame->alphaOut.Mat().data);
  }
  state.counters["colour_w"] = c.colour.width;
  state.counters["depth_w"] = rawDepth.width;
}
BENCHMARK(BM_FamilyRun)
    ->ArgNames({"row", "threads"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(engine_test::FamilyCameras().size()) - 1, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
