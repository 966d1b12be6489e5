// Legacy region-of-interest stages on a 640 x 480 depth frame with one person (KinectConfig: the
// depth stage works at 320 x 240): the depth stage alone, then the colour stage on its result.
#include <benchmark/benchmark.h>

#include <memory>

#include "FakeDepthCamera.h"
#include "Silhouette.h"
#include "data/DataFactory.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "legacy/KinectConfig.h"
#include "legacy/UE_ColorRoi.h"
#include "legacy/UE_DepthRoi.h"

namespace {

constexpr float kFocal = 570.0f;
constexpr int kMapWidth = (640 - 40 - 24) >> 1;
constexpr int kMapHeight = (480 - 48 - 24) >> 1;

// Both stages with the person established after a few frames; each Step hands the data sets on.
struct Pipeline {
  Pipeline()
      : device(depth_test::FakeCameraDevice({.focal = kFocal, .uv = depth_test::PinholeUv(640, 480, kFocal)})),
        factory(CreateDataFactory()),
        depthStage(device.get(), &cfg, factory.get()),
        colourStage(&cfg, *device),
        frame(640, 480, 640, 480, &cfg) {
    factory->AddBuffer("color_roi_in", {kMapWidth, kMapHeight, 4});
    shape_test::Silhouette person(640, 480, 1500, kFocal, 2);
    person.Person(shape_test::LargePerson());
    depth_test::LoadRawDepth(frame, person.Planes());
    previous = factory->CreateData();
    depthStage.Reset(previous);
    colourStage.Reset(previous);
    for (int k = 0; k < 12; ++k) {
      NextSet();
      depthStage.Run(frame, current, previous, nullptr);
      colourStage.Run(*device, depthStage, kMapWidth, kMapHeight, frame, current, previous);
    }
  }
  ~Pipeline() {
    previous->Release();
    current->Release();
  }
  void NextSet() {
    if (current) {
      previous->Release();
      previous = current;
    }
    current = factory->CreateData();
  }

  KinectConfig cfg;
  std::unique_ptr<vmo::CameraDevice> device;
  DataFactoryPtr factory;
  UE_DepthRoi depthStage;
  UE_ColorRoi colourStage;
  Frame frame;
  UE_Data* previous = nullptr;
  UE_Data* current = nullptr;
};

void BM_DepthRoiRun(benchmark::State& state) {
  Pipeline p;
  for (auto _ : state) {
    state.PauseTiming();
    p.NextSet();
    // The colour side's map of the previous frame, as its stage would leave it.
    p.previous->GetBuffer("color_roi_in")->SetReady();
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.depthStage.Run(p.frame, p.current, p.previous, nullptr));
  }
  state.counters["users"] = double(p.depthStage.Users().size());
}

void BM_ColorRoiRun(benchmark::State& state) {
  Pipeline p;
  for (auto _ : state) {
    state.PauseTiming();
    p.NextSet();
    p.depthStage.Run(p.frame, p.current, p.previous, nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.colourStage.Run(*p.device, p.depthStage, kMapWidth, kMapHeight, p.frame, p.current,
                                               p.previous));
  }
  state.counters["users"] = double(p.frame.computed->users->size());
}

}  // namespace

BENCHMARK(BM_DepthRoiRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorRoiRun)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
