// Legacy colour side at 320 x 240: one full colour-history learning step, one classification, and a
// full update of the GrabCut colour models (global pair only, and global with a 4 x 4 regional grid).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "SyntheticScene.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/ColorClassifyModule.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/GrabCutColorModels.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

// Measures learning, classification and colour-model updates on a rendered person with fixed-seed
// noise. Scene supplies packed colours and per-pixel labels; HistoryRig adds a history model and
// two data sets that swap roles after each learning step. The rig takes four steps before timing
// starts, so both history benchmarks run on sets that have already been learnt into. The GrabCut
// benchmark uses the scene alone.
constexpr int kW = 320, kH = 240;

// The rendered person over a textured wall; labels person 8, undecided rim 2, background 1.
struct Scene {
  std::vector<uint8_t> color;
  std::vector<uint8_t> labels;
  Scene() {
    const auto planes = depth_test::SyntheticScene(kW, kH, 285.0f).Render();
    cv::Mat noise(kH, kW, CV_8UC3), bgr;
    // The fixed seed repeats the same noise, 0 to 15 per channel, in every run; cv::add saturates,
    // so bright pixels stop at 255 instead of wrapping.
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 16);
    cv::add(planes.bgr, noise, bgr);
    color.assign(bgr.data, bgr.data + size_t(kW) * kH * 3);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        const bool person = planes.truth.at<int32_t>(r, c) == depth_test::kScenePerson;
        // Compares with the left neighbour only, so the rim is one pixel wide and marks horizontal
        // changes: background, background, person, person, background becomes 1, 1, 2, 8, 2.
        // Column 0 is never rim.
        const bool rim = c > 0 && (planes.truth.at<int32_t>(r, c - 1) == depth_test::kScenePerson) != person;
        labels.push_back(rim ? 2 : person ? 8 : 1);
      }
  }
};

struct HistoryRig {
  Scene scene;
  UE_Config cfg;
  DataFactoryPtr factory{CreateDataFactory()};
  ColorHistoryModel model;
  UE_ModulePtr<ColorClassifyModule> classify;
  UE_Data* sets[2];
  int latest = 0;

  HistoryRig() {
    cfg.color_history_period = 1;
    factory->AddBuffer(ColorHistoryBuffers::kColorName, {kW, kH, 7});
    model.Init(kW, kH, &cfg, factory.get());
    classify = model.CreateClassifyModule(factory.get());
    // The loop variable is a reference to the pointer, so the new set is stored in the array,
    // where Step and the destructor find it.
    for (auto*& s : sets) {
      s = factory->CreateData();
      model.Reset(s);
      UE_Buffer* b = s->GetBuffer(ColorHistoryBuffers::kColorName);
      std::memcpy(b->DataNoWait(), scene.color.data(), scene.color.size());
      // Marked ready only after the copy, so the flag stands for complete colour data.
      b->SetReady();
    }
    for (int f = 0; f < 4; ++f) Step(f);
  }
  ~HistoryRig() {
    // Runs before the members are destroyed, so the sets are released while the factory still
    // exists.
    for (auto* s : sets) s->Release();
  }
  void Step(int64_t frame) {
    // The older set goes first and the latest second; the flip below then makes the set just
    // passed first the latest one.
    model.Update(scene.labels, frame, {}, sets[1 - latest], sets[latest], 0.98f);
    latest = 1 - latest;
  }
};

void BM_ColorHistoryModelUpdateFull(benchmark::State& state) {
  HistoryRig rig;
  // The rig's warm-up used frames 0 to 3, so the numbering continues without a repeat.
  int64_t frame = 4;
  for (auto _ : state) rig.Step(frame++);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ColorHistoryModelUpdateFull)->Unit(benchmark::kMillisecond);

void BM_ColorClassifyModuleRun(benchmark::State& state) {
  HistoryRig rig;
  // latest does not change here, so every iteration classifies the same pair of sets.
  for (auto _ : state) rig.classify->Run(rig.sets[1 - rig.latest], rig.sets[rig.latest]);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ColorClassifyModuleRun)->Unit(benchmark::kMillisecond);

// Arg 0: the global pair only (the default); 1: global and the 4 x 4 regional pairs.
void BM_GrabCutColorModelsUpdateFull(benchmark::State& state) {
  Scene scene;
  UE_Config cfg;
  cfg.color_model_regional = state.range(0) != 0;
  GrabCutColorModels models;
  models.Init(kW, kH, &cfg);
  for (auto _ : state) models.UpdateFull(scene.color, scene.labels);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GrabCutColorModelsUpdateFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
