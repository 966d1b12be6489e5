// Depth engine per frame: run on the synthetic scene (graph 320x180, output 1280x720) split into
// region step, cut (module wait, weights, max flow) and post-processing, on one thread or all;
// and the key-colour keyer at 1280x720.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "SceneEngine.h"
#include "SyntheticScene.h"
#include "bench_threads.h"
#include "frames/VmoFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The scene engine with the end of the region step and of the post-processing marked.
class TimedEngine : public engine_test::SceneEngine {
public:
  void ProcessRegion(const std::shared_ptr<vmo::Frame>& frame) override {
    const Clock::time_point t0 = Clock::now();
    SceneEngine::ProcessRegion(frame);
    regionEnd = Clock::now();
    region += regionEnd - t0;
  }
  Clock::time_point regionEnd;
  Clock::duration region{};
};

// Arg 0: threads (0 all).
void BM_RunScene(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  depth_test::SyntheticScene colourScene(1280, 720, 1000.0f), depthScene(320, 180, 250.0f);
  const depth_test::ScenePlanes colour = colourScene.Render(), depth = depthScene.Render();
  TimedEngine engine;
  engine.InitUE(engine_test::SceneCamera({1280, 720}, {320, 180}));
  Clock::duration afterRegion{}, post{};
  engine.Region()->onUpdate = [&] { afterRegion += Clock::now() - engine.regionEnd; };
  // A small pool as the extractor keeps: frame n-1 stays the reference while n runs.
  std::vector<std::shared_ptr<vmo::Frame>> pool = {engine.createFrame(), engine.createFrame(), engine.createFrame()};
  for (auto& frame : pool) engine_test::FillSceneFrame(*frame, colour, depth);
  UE_Baton baton;
  for (int n = 0; n < 5; ++n) engine.run(pool[n % pool.size()], baton);  // models warmed up
  engine.region = {};
  afterRegion = {};
  size_t n = 0;
  for (auto _ : state) {
    auto& frame = pool[n++ % pool.size()];
    engine.run(frame, baton);
    state.PauseTiming();
    // The post-processing alone, again on the same frame, for the split.
    const Clock::time_point t0 = Clock::now();
    engine.PostProcess(frame, pool[(n + pool.size() - 2) % pool.size()]);
    post += Clock::now() - t0;
    state.ResumeTiming();
  }
  const double frames = double(state.iterations());
  state.counters["region_ms"] = Ms(engine.region) / frames;
  state.counters["post_ms"] = Ms(post) / frames;
  state.counters["cut_ms"] = (Ms(afterRegion) - Ms(post)) / frames;
}
BENCHMARK(BM_RunScene)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunChromaKey(benchmark::State& state) {
  const ParamMap params = {{"chromakey_enable", "1"}};
  engine_test::StubEngine engine(Landscape16x9, &params);
  engine.InitUE(engine_test::SceneCamera({1280, 720}, {320, 180}));
  auto frame = engine.createFrame();
  depth_test::SyntheticScene scene(1280, 720, 1000.0f);
  const cv::Mat person = scene.Render().truth == depth_test::kScenePerson;
  cv::Mat& colour = frame->color.Mat();
  colour.setTo(cv::Scalar(40, 200, 50));
  cv::Mat noise(colour.size(), CV_16SC3);
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, -4, 5);
  cv::add(colour, noise, colour, cv::noArray(), CV_8UC3);
  colour.setTo(cv::Scalar(120, 150, 205), person);
  for (auto _ : state) {
    engine.RunChromaKey(frame);
    benchmark::DoNotOptimize(frame->alphaOut.Mat().data);
  }
}
BENCHMARK(BM_RunChromaKey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
