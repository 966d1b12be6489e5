// Legacy colour cut at 296 x 200: region preparation, the GrabCut solver over a band holding 30 % of
// the frame, the whole-frame weight source's node and edge weights, every component present, the
// whole-frame cut (first frame against later ones), and mean-colour matting of a 15 % band.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/EdgeHistory.h"
#include "legacy/GrabCutColorModels.h"
#include "legacy/GrabCutSolver.h"
#include "legacy/GraphWeightSource.h"
#include "legacy/IntensityHistogram.h"
#include "legacy/MeanColorStage.h"
#include "legacy/PrepareRegions.h"
#include "legacy/WholeFrameGrabCut.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

constexpr int kW = 296, kH = 200;

// The person of the test scene; pixels nearer the outline than the band's reach are uncertain,
// the reach chosen so that they make up `share` of the frame.
std::vector<uint8_t> BandLabels(const cv::Mat& mask, double share) {
  cv::Mat inside, outside;
  cv::distanceTransform(mask, inside, cv::DIST_L2, 3);
  cv::distanceTransform(255 - mask, outside, cv::DIST_L2, 3);
  std::vector<float> d(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      d[size_t(y) * kW + x] = mask.at<uint8_t>(y, x) ? inside.at<float>(y, x) : outside.at<float>(y, x);
  std::vector<float> sorted = d;
  const auto nth = sorted.begin() + ptrdiff_t(share * double(sorted.size()));
  std::nth_element(sorted.begin(), nth, sorted.end());
  std::vector<uint8_t> labels(d.size());
  for (size_t i = 0; i < d.size(); ++i) labels[i] = d[i] < *nth ? 2 : mask.data[i] ? 8 : 1;
  return labels;
}

struct Rig {
  UE_Config cfg;
  DataFactoryPtr factory{CreateDataFactory()};
  ColorHistoryModel history;
  GrabCutColorModels models;
  IntensityHistogram lighting;
  std::unique_ptr<EdgeHistory> edges;
  std::unique_ptr<PrepareRegions> prepare;
  UE_Data* sets[2] = {nullptr, nullptr};
  cv::Mat bgr = module_test::ScenePicture({kW, kH}, 3);
  std::vector<uint8_t> color{bgr.data, bgr.data + size_t(kW) * kH * 3};
  std::vector<uint8_t> roi = BandLabels(module_test::PersonMask({kW, kH}), 0.05);
  std::vector<uint8_t> band = BandLabels(module_test::PersonMask({kW, kH}), 0.30);
  std::vector<userInfo> users;

  Rig() {
    cfg.color_history_period = 1;
    std::string source = "color_roi_in";
    factory->AddBuffer(source.c_str(), {kW, kH, 4});
    factory->AddBuffer(ColorHistoryBuffers::kColorName, {kW, kH, 7});
    history.Init(kW, kH, &cfg, factory.get());
    models.Init(kW, kH, &cfg);
    lighting.Init(kW, kH, &cfg);
    edges = std::make_unique<EdgeHistory>(kW, kH, &cfg);
    prepare = std::make_unique<PrepareRegions>(kW, kH, &cfg);
    prepare->CreateModules(factory.get(), source, history);
    for (auto*& s : sets) {
      s = factory->CreateData();
      history.Reset(s);
      prepare->ClearOutput(s);
      Fill(s, ColorHistoryBuffers::kColorName, color);
      Fill(s, "color_roi_in", roi);
    }
    // A learned background: the history, the colour models and the edge history have seen the scene.
    for (int frame = 0; frame < 4; ++frame) {
      history.Update(band, frame, users, sets[frame % 2], sets[1 - frame % 2], 1.0f);
      edges->Update(color, band);
    }
    models.UpdateFull(color, band);
    lighting.LightingSimilarity(color);
    lighting.LightingSimilarity(color);
    userInfo u;
    u.id = 2;
    u.body.left = 110, u.body.right = 186, u.body.top = 20, u.body.bottom = kH, u.body.centerY = (20 + kH) / 2;
    users.push_back(u);
  }
  ~Rig() {
    for (auto* s : sets) s->Release();
  }
  static void Fill(UE_Data* set, const char* name, const std::vector<uint8_t>& bytes) {
    UE_Buffer* b = set->GetBuffer(name);
    std::memcpy(b->DataNoWait(), bytes.data(), bytes.size());
    b->SetReady();
  }
  // The set holding the latest history is the previous one of the next frame.
  UE_Data* Current() { return sets[0]; }
  UE_Data* Previous() { return sets[1]; }
};

void BM_PrepareRegionsRun(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.prepare->Run(&rig.history, rig.users, rig.Current(), rig.Previous());
}
BENCHMARK(BM_PrepareRegionsRun)->Unit(benchmark::kMillisecond);

void BM_GrabCutSolverRun(benchmark::State& state) {
  Rig rig;
  rig.prepare->Run(&rig.history, rig.users, rig.Current(), rig.Previous());
  GrabCutSolver solver;
  solver.Init(kW, kH, &rig.cfg);
  std::vector<uint8_t> out = rig.band;
  for (auto _ : state)
    solver.Run(rig.color, rig.band, out, rig.prepare.get(), &rig.history, rig.edges.get(), &rig.models, &rig.lighting,
               rig.Previous(), rig.Current());
  state.counters["uncertain"] = double(std::count(rig.band.begin(), rig.band.end(), 2)) / double(rig.band.size());
  state.counters["nodes"] = solver.GraphOf().NodeCount();
}
BENCHMARK(BM_GrabCutSolverRun)->Unit(benchmark::kMillisecond);

struct WeightRig : Rig {
  GraphWeightSource source{kW, kH, &cfg};
  cv::Mat a{kH, kW, CV_32F, cv::Scalar(0.0f)}, b{kH, kW, CV_32F, cv::Scalar(0.0f)};
  WeightRig() {
    prepare->Run(&history, users, Current(), Previous());
    source.Prepare(color, band, prepare.get(), &history, edges.get(), &models, &lighting, Previous(), Current());
  }
};

void BM_AddNodeWeights(benchmark::State& state) {
  WeightRig rig;
  for (auto _ : state) rig.source.AddNodeWeights(rig.a, rig.b);
}
BENCHMARK(BM_AddNodeWeights)->Unit(benchmark::kMillisecond);

void BM_AddEdgeWeights(benchmark::State& state) {
  WeightRig rig;
  for (auto _ : state) rig.source.AddEdgeWeights(rig.a, rig.b);
}
BENCHMARK(BM_AddEdgeWeights)->Unit(benchmark::kMillisecond);

// The first frame sets the grid graph up on the calling thread alone.
void BM_WholeFrameCutFirstRun(benchmark::State& state) {
  WeightRig rig;
  std::vector<uint8_t> labels(size_t(kW) * kH);
  std::unique_ptr<WholeFrameGrabCut> cut;
  for (auto _ : state) {
    state.PauseTiming();
    cut = std::make_unique<WholeFrameGrabCut>(kW, kH, &rig.cfg);
    state.ResumeTiming();
    cut->Run(rig.source, labels.data(), labels.size());
  }
}
BENCHMARK(BM_WholeFrameCutFirstRun)->Unit(benchmark::kMillisecond);

// Later frames: edge weights on the worker while the caller computes the node weights.
void BM_WholeFrameCutLaterRun(benchmark::State& state) {
  WeightRig rig;
  std::vector<uint8_t> labels(size_t(kW) * kH);
  WholeFrameGrabCut cut(kW, kH, &rig.cfg);
  cut.Run(rig.source, labels.data(), labels.size());
  for (auto _ : state) cut.Run(rig.source, labels.data(), labels.size());
}
BENCHMARK(BM_WholeFrameCutLaterRun)->Unit(benchmark::kMillisecond);

void BM_MeanColorStageRun(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> labels = BandLabels(module_test::PersonMask({kW, kH}), 0.15);
  rig.factory->AddBuffer("colorhistory_mean", {kW, kH, 1003});
  UE_Data* set = rig.factory->CreateData();
  Rig::Fill(set, "colorhistory_mean", std::vector<uint8_t>(size_t(kW) * kH * 3, 128));
  // Iterations used: the fewest after which the result no longer changes (50 at most).
  MeanColorStage reference(kW, kH, &rig.cfg);
  reference.Run(rig.color, labels, nullptr, set, set);
  int used = reference.solver.maxIterations;
  for (int n = 1; n < reference.solver.maxIterations; ++n) {
    MeanColorStage probe(kW, kH, &rig.cfg);
    probe.solver.maxIterations = n;
    probe.Run(rig.color, labels, nullptr, set, set);
    if (probe.halfAlpha == reference.halfAlpha) {
      used = n;
      break;
    }
  }
  MeanColorStage stage(kW, kH, &rig.cfg);
  for (auto _ : state) stage.Run(rig.color, labels, nullptr, set, set);
  state.counters["free"] = stage.freeCount;
  state.counters["iterations"] = used;
  set->Release();
}
BENCHMARK(BM_MeanColorStageRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
