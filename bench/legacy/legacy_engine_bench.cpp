// Legacy engine per 640 x 480 frame with KinectConfig (one person seen by a registered fake depth
// camera): the colour stage alone and the whole engine run.
#include <benchmark/benchmark.h>

#include <memory>

#include "FakeDepthCamera.h"
#include "LegacyEngineRig.h"
#include "Silhouette.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "frames/LegacyFrame.h"
#include "legacy/Frame.h"
#include "legacy/UE.h"

namespace {

constexpr float kFocal = 570.0f;

using BenchUE = depth_test::OpenLegacyEngine;

struct Engine {
  Engine()
      : device(depth_test::FakeCameraDevice({.family = 2, .focal = kFocal, .uv = depth_test::PinholeUv(640, 480, kFocal)})),
        engine(device.get()),
        frame(engine.createFrame()) {
    shape_test::Silhouette person(640, 480, 1500, kFocal, 2);
    person.Person(shape_test::LargePerson());
    auto& f = dynamic_cast<vmo::LegacyFrame&>(*frame);
    depth_test::FillPersonFrame(f, person);
    for (int k = 0; k < 12; ++k) Run();
  }
  int Run() {
    UE_Baton baton = engine.getBaton();
    return engine.run(frame, baton);
  }
  std::unique_ptr<vmo::CameraDevice> device;
  BenchUE engine;
  std::shared_ptr<vmo::Frame> frame;
};

void BM_LegacyEngineRun(benchmark::State& state) {
  Engine e;
  int failures = 0;
  for (auto _ : state) failures += e.Run() != 0;
  state.counters["failures"] = failures;
}

// The colour stage on the region map the two region-of-interest stages left for the frame.
void BM_ColourStageRun(benchmark::State& state) {
  Engine e;
  UE_Color& colour = *e.engine.ColourStage();
  auto& legacy = dynamic_cast<vmo::LegacyFrame&>(*e.frame);
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    UE_Baton baton = e.engine.getBaton();
    e.engine.run(e.frame, baton);  // fills the current set; the colour stage then runs again on it
    UE_Data* set = baton.currentData;
    // Every buffer the colour stage writes becomes unready again, as in a fresh set.
    for (const char* name : {"UEColor_rgb_in", "roi_pre_cut", "roi_post_cut", "alpha_median_in", "alpha_median_out",
                             "alpha_edge_out", "UE_computed_color", "roi_prepareregions_output",
                             "roi_prepareregions_depth", "roi_colorhistory_classify"})
      set->GetBuffer(name)->ClearReady();
    Frame wrapper(&legacy);
    state.ResumeTiming();
    failures += colour.Run(wrapper, set, baton.previousData) != 0;
  }
  state.counters["failures"] = failures;
}

}  // namespace

BENCHMARK(BM_ColourStageRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegacyEngineRun)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
