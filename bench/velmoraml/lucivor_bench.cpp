// Segmentation engine speed: Run per frame at camera sizes, per thread count and mode, and model load.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "alloc_counter.h"
#include "engine/input_scaler.h"
#include "engine/mask_net.h"
#include "engine/model_file.h"
#include "engine/seg_runner.h"
#include "engine/xnn_runner.h"
#include "lucivor.h"

namespace {

// A real picture with a person, stretched to the camera size.
cv::Mat framePicture(int width, int height) {
  cv::Mat src = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  if (src.empty()) src = cv::Mat(512, 512, CV_8UC3, cv::Scalar(90, 120, 200));
  cv::Mat out;
  cv::resize(src, out, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return out;
}

// Args: width, height, threads (0: all cores), mode. 256x256 is the general model's own input size.
void BM_LucivorRun(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int threads = state.range(2) == 0 ? cv::getNumberOfCPUs() : static_cast<int>(state.range(2));
  const auto mode = static_cast<vmo::ml::LucivorMode>(state.range(3));
  cv::setNumThreads(threads);
  // The network's passes and the scaling bands run on the task pool.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  const cv::Mat picture = framePicture(width, height);
  vmo::ml::Lucivor engine(width, height);
  engine.SetMode(mode);
  cv::Mat alpha(height, width, CV_8UC1);
  for (int i = 0; i < 3; ++i) engine.Run(picture, alpha);  // first runs set up the network's buffers

  std::vector<double> ms;
  ms.reserve(1 << 16);
  const bench::AllocCount before = bench::AllocationsSoFar();
  bench::TraceAllocations(true);  // BENCH_ALLOC_TRACE=bench_velmoraml shows where they come from
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    engine.Run(picture, alpha);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(alpha.data);
  }
  bench::TraceAllocations(false);
  const bench::AllocCount after = bench::AllocationsSoFar();
  if (bench::AllocationsCounted() && !ms.empty()) {
    // Heap allocations of the whole process per run, once the first runs have sized every buffer.
    state.counters["allocs_per_run"] = double(after.calls - before.calls) / double(ms.size());
    state.counters["alloc_kib_per_run"] = double(after.bytes - before.bytes) / 1024.0 / double(ms.size());
  }
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(ms.size() / 2), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  // On a shared machine the fastest run is the steadiest figure of what the engine itself costs.
  state.counters["min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters["threads"] = threads;
  state.SetLabel(mode == vmo::ml::LUCIVOR_MODE_FAST ? "landscape model" :
                 mode == vmo::ml::LUCIVOR_MODE_QUALITY ? "general model + edge refinement" : "general model");
}

void runArgs(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1, 3})
    for (int threads : {1, 0})
      for (auto [w, h] : {std::pair{256, 256}, std::pair{640, 480}, std::pair{1280, 720}}) b->Args({w, h, threads, mode});
}
BENCHMARK(BM_LucivorRun)->Apply(runArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One network pass on one thread, side by side: our own executor (arg 1 = 0), XNNPACK with our own
// steps where it is slow (1, what the engine runs) and XNNPACK alone (2), on the general (arg 0 = 0)
// and the landscape model (1). Input: the picture as the engine prepares it.
void BM_NetworkPass(benchmark::State& state) {
  const vmo::ml::ModelInfo& info = state.range(0) == 0 ? vmo::ml::GeneralModel() : vmo::ml::LandscapeModel();
  cv::setNumThreads(1);
  const vmo::ml::SegGraph graph = vmo::ml::LoadModel(vmo::ml::DefaultModelDir(), info);
  const cv::Mat picture = framePicture(graph.inputWidth(), graph.inputHeight());
  vmo::ml::InputScaler scaler;
  std::unique_ptr<vmo::ml::SegRunner> own;
  std::unique_ptr<vmo::ml::XnnRunner> xnn;
  std::function<void()> pass;
  if (state.range(1) == 0) {
    own = std::make_unique<vmo::ml::SegRunner>(graph);
    scaler.Run(picture, picture.size(), own->input());
    pass = [&] { own->Run(); };
  } else {
    xnn = std::make_unique<vmo::ml::XnnRunner>(graph, 1, state.range(1) == 1);
    scaler.Run(picture, picture.size(), xnn->input(), true);
    pass = [&] { xnn->Run(); };
  }
  for (int i = 0; i < 3; ++i) pass();
  std::vector<double> ms;
  ms.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    pass();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(ms.size() / 2), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.SetLabel(std::string(info.fileName) + (state.range(1) == 0   ? ", own executor"
                                               : state.range(1) == 1 ? ", XNNPACK and own steps"
                                                                     : ", XNNPACK alone"));
  cv::setNumThreads(-1);
}
BENCHMARK(BM_NetworkPass)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Model file to a network ready to run: read, hash check, parse, runner build and first forward.
void BM_ModelLoad(benchmark::State& state) {
  const vmo::ml::ModelInfo& info = state.range(0) == 0 ? vmo::ml::GeneralModel() : vmo::ml::LandscapeModel();
  cv::setNumThreads(cv::getNumberOfCPUs());
  const cv::Mat picture = framePicture(640, 480);
  for (auto _ : state) {
    vmo::ml::MaskNet net(vmo::ml::DefaultModelDir(), info);
    benchmark::DoNotOptimize(net.Infer(picture).data);
  }
  state.SetLabel(info.fileName);
}
BENCHMARK(BM_ModelLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole engine: both models loaded and checked.
void BM_EngineCreate(benchmark::State& state) {
  for (auto _ : state) {
    vmo::ml::Lucivor engine(1280, 720);
    benchmark::DoNotOptimize(&engine);
  }
}
BENCHMARK(BM_EngineCreate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
