// Depth engine families: the colour resize of one frame from 1280x720 to the 320x180 graph size
// (nearest and area), and InitUE of each family.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>

#include "EngineCamera.h"
#include "FamilyEngine.h"
#include "engines/ModuleTables.h"
#include "engines/UserExtractionAquifi.h"
#include "engines/UserExtractionDs.h"
#include "engines/UserExtractionDs415.h"
#include "engines/UserExtractionDs5.h"
#include "engines/UserExtractionIVCam.h"
#include "engines/UserExtractionIVCam15.h"
#include "engines/UserExtractionMantis.h"
#include "engines/UserExtractionMora.h"
#include "engines/UserExtractionPgMs.h"
#include "engines/UserExtractionPgRs.h"
#include "engines/UserExtractionPrimesense.h"
#include "engines/UserExtractionSk.h"
#include "engines/UserExtractionSynthetic.h"
#include "frames/VmoFrame.h"
#include "utils/het_mem.h"

namespace {

using engine_test::Camera;

using engine_test::FamilyEngine;

// The family is a template parameter, so one body serves both resize methods. InitUE has to come
// before createFrame, and both stay outside the loop; the same source picture is resized again in
// each iteration.
template <class Family>
void ResizeBuffers(benchmark::State& state) {
  FamilyEngine<Family> engine;
  engine.InitUE(Camera());
  auto frame = engine.createFrame();
  cv::randu(frame->color.Mat(), 0, 256);
  for (auto _ : state) {
    engine.ResizeBuffers(frame);
    benchmark::DoNotOptimize(frame->colorWork.Mat().data);
  }
}
// The family type alone selects the interpolation: Ds5 stands for nearest here and Primesense,
// below, for area.
void BM_ResizeBuffersNearest(benchmark::State& state) { ResizeBuffers<UserExtractionDs5>(state); }
void BM_ResizeBuffersArea(benchmark::State& state) { ResizeBuffers<UserExtractionPrimesense>(state); }

// One engine is initialised again and again, so construction is left out and every pass after the
// first measures InitUE on an engine that is already set up. Building the Camera() setup is inside
// the timing.
template <class Family>
void InitUE(benchmark::State& state) {
  FamilyEngine<Family> engine;
  for (auto _ : state) engine.InitUE(Camera());
}

void BM_InitUE(benchmark::State& state) {
  // The argument is cast without a range check, so the registered range has to match the
  // enumerators.
  const auto family = static_cast<EngineFamily>(state.range(0));
  state.SetLabel(EngineFamilyName(family));
  // The switch turns a run-time number into a template argument. There is no default: a value
  // without a case would return without entering the timed loop, so a new family needs its own
  // case.
  switch (family) {
    case EngineFamily::Aquifi: return InitUE<UserExtractionAquifi>(state);
    case EngineFamily::Ds: return InitUE<UserExtractionDs>(state);
    case EngineFamily::Ds415: return InitUE<UserExtractionDs415>(state);
    case EngineFamily::Ds5: return InitUE<UserExtractionDs5>(state);
    case EngineFamily::IVCam: return InitUE<UserExtractionIVCam>(state);
    case EngineFamily::IVCam15: return InitUE<UserExtractionIVCam15>(state);
    case EngineFamily::Mantis: return InitUE<UserExtractionMantis>(state);
    case EngineFamily::Mora: return InitUE<UserExtractionMora>(state);
    case EngineFamily::PgMs: return InitUE<UserExtractionPgMs>(state);
    case EngineFamily::PgRs: return InitUE<UserExtractionPgRs>(state);
    case EngineFamily::Primesense: return InitUE<UserExtractionPrimesense>(state);
    case EngineFamily::Sk: return InitUE<UserExtractionSk>(state);
    case EngineFamily::Synthetic: return InitUE<UserExtractionSynthetic>(state);
  }
}

}  // namespace

BENCHMARK(BM_ResizeBuffersNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBuffersArea)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so 0 to 12 gives 13 runs, one for each case of the switch; a
// family added there also needs a higher upper end here.
BENCHMARK(BM_InitUE)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
