// Legacy engine per 640 x 480 frame with KinectConfig (one person seen by a registered fake depth
// camera): the colour stage alone and the whole engine run.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

#include "FakeDepthCamera.h"
#include "Silhouette.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "frames/LegacyFrame.h"
#include "legacy/Frame.h"
#include "legacy/UE.h"

namespace {

constexpr float kFocal = 570.0f;

class BenchUE : public UE {
public:
  using UE::UE;
  using UE::ColourStage;
  int GetInternalFlag(const std::string&, const std::string&) const override { return -1; }
  float getFocalLengthX() override { return 0.0f; }
  float getFocalLengthY() override { return 0.0f; }
  int getProcWidth() override { return 0; }
  int getProcHeight() override { return 0; }
  RegionProcess* getRegionProcess() override { return nullptr; }
};

struct Engine {
  Engine()
      : device(depth_test::FakeCameraDevice({.family = 2, .focal = kFocal, .uv = depth_test::PinholeUv(640, 480, kFocal)})),
        engine(device.get()),
        frame(engine.createFrame()) {
    shape_test::Silhouette person(640, 480, 1500, kFocal, 2);
    person.Person(shape_test::LargePerson());
    auto& f = dynamic_cast<vmo::LegacyFrame&>(*frame);
    const DepthPlanes p = person.Planes();
    std::copy(p.x.begin(), p.x.end(), reinterpret_cast<int16_t*>(f.xTable.ptr()));
    std::copy(p.y.begin(), p.y.end(), reinterpret_cast<int16_t*>(f.yTable.ptr()));
    std::copy(p.depth.begin(), p.depth.end(), reinterpret_cast<int16_t*>(f.depth.ptr()));
    cv::Mat bgr = f.color.Mat();
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool on = person.Labels()[size_t(y) * 640 + x] == 2;
        const uint8_t wall = uint8_t(150 + ((x / 16 + y / 16) % 2) * 30);
        bgr.at<cv::Vec3b>(y, x) = on ? cv::Vec3b(170, 60, 30) : cv::Vec3b(wall, wall, wall);
      }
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
