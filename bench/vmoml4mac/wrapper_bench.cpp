// Model wrappers on a 256x256 graph of three convolutions against a bare OpenCV forward pass, on
// one thread and on all of them, and the model's load time.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn/dnn.hpp>
#include <vector>

#include "VmoML4Mac/Mobile2DUEMLModel.h"
#include "VmoML4Mac/Mobile2DUEMLModelQelvo.h"
#include "bench_model.h"

using namespace vmo::coreml;

namespace {

using namespace vmoml4mac_bench;

void BM_BareNetForward(benchmark::State& state) {
  cv::setNumThreads(int(state.range(0)));
  cv::dnn::Net net = cv::dnn::readNetFromONNX(kFolder + "/model.onnx");
  auto in = input();
  const int dims[] = {1, kChannels, kSide, kSide};
  for (auto _ : state) {
    net.setInput(cv::Mat(4, dims, CV_32F, in.data()), "image");
    cv::Mat out = net.forward("seg");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_BareNetForward)->Apply(threadsArgs);

// The runner's wrapper: wrap the buffer, predict, convert into the caller's floats.
void BM_RunnerWrapperPredict(benchmark::State& state) {
  cv::setNumThreads(int(state.range(0)));
  auto wrapper = Mobile2DUEMLModelQelvo::initWithContentsOfURL(kFolder, "image", "seg");
  if (!wrapper) return state.SkipWithError("model did not load");
  auto in = input();
  auto out = outputBuffer();
  for (auto _ : state) {
    wrapper->updateInput(in.data(), kSide * 4, true);
    auto output = wrapper->predict();
    if (!output || !output->getOutputAsFloat(out.data())) return state.SkipWithError("prediction failed");
  }
}
BENCHMARK(BM_RunnerWrapperPredict)->Apply(threadsArgs);

// The exported wrapper: a view of the caller's floats (external) or a copy of its rows into an input
// it makes each time; predict, convert.
void exportedLoop(benchmark::State& state, bool external) {
  cv::setNumThreads(int(state.range(0)));
  std::string error;
  auto wrapper = Mobile2DUEMLModel::initWithContentsOfURL(kFolder, "image", "seg", &error);
  if (!wrapper) return state.SkipWithError(error.c_str());
  auto in = input();
  auto out = outputBuffer();
  for (auto _ : state) {
    wrapper->updateInputImageTensor(in.data(), kSide * 4, external, &error);
    auto output = wrapper->predict(&error);
    if (!output || !output->getOutputAsFloat(out.data(), &error)) return state.SkipWithError(error.c_str());
  }
}
void BM_ExportedWrapperPredict(benchmark::State& state) { exportedLoop(state, true); }
void BM_ExportedWrapperPredictCopied(benchmark::State& state) { exportedLoop(state, false); }
BENCHMARK(BM_ExportedWrapperPredict)->Apply(threadsArgs);
BENCHMARK(BM_ExportedWrapperPredictCopied)->Apply(threadsArgs);

void BM_ModelLoad(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    auto model = MLModel::modelWithContentsOfURL(kFolder, &error);
    if (!model) return state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
