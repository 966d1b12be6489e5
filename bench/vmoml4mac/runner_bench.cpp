// The runner interface on a 256x256 three-channel graph: Infer with and without the caller's output
// buffer, on one thread and on all of them, and Initialize from a model folder and from a zip.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <vector>

#include "VmoML4Mac/DnnSeg.h"
#include "bench_model.h"

using namespace vmo::coreml;

namespace {

using namespace vmoml4mac_bench;

// Times DnnSeg's loading and inference. Each benchmark gets its DnnSegInfo here and hands it to
// Initialize, which has to succeed before Infer may run. The inference pair share inferLoop and
// load once ahead of the timed loop, while the loading pair build a new runner per iteration, so
// its construction and destruction are timed too. A failed load or inference ends the benchmark
// through SkipWithError.
DnnSegInfo settings(const char* path) {
  DnnSegInfo info;
  info.modelPath = path;
  info.inputTensorName = "image";
  info.outputTensorName = "seg";
  info.useExternalInputBuffer = true;
  return info;
}

void inferLoop(benchmark::State& state, bool withOut) {
  // The benchmark argument is OpenCV's thread count, which is process-wide, so each run sets it
  // again before loading.
  cv::setNumThreads(int(state.range(0)));
  DnnSeg runner;
  DnnSegInfo info = settings(kFolder.c_str());
  if (!runner.Initialize(&info)) return state.SkipWithError("model did not load");
  auto in = input();
  auto out = outputBuffer();
  for (auto _ : state) {
    // The stride is one row of one float plane, 256 * 4 = 1024 bytes. Infer reports success as 0.
    if (runner.Infer(in.data(), kSide * 4, withOut ? out.data() : nullptr) != 0) return state.SkipWithError("Infer failed");
  }
}

void BM_InferWithOut(benchmark::State& state) { inferLoop(state, true); }
void BM_InferWithoutOut(benchmark::State& state) { inferLoop(state, false); }
BENCHMARK(BM_InferWithOut)->Apply(threadsArgs);
BENCHMARK(BM_InferWithoutOut)->Apply(threadsArgs);

void BM_InitializeFromFolder(benchmark::State& state) {
  DnnSegInfo info = settings(kFolder.c_str());
  for (auto _ : state) {
    DnnSeg runner;
    if (!runner.Initialize(&info)) return state.SkipWithError("model did not load");
  }
}
BENCHMARK(BM_InitializeFromFolder)->Unit(benchmark::kMillisecond);

// Unpacks into a scratch folder and removes the model folder again, as the default settings do.
void BM_InitializeFromZip(benchmark::State& state) {
  // The process id keeps two benchmark processes from sharing a scratch folder.
  const auto scratch = std::filesystem::temp_directory_path() / ("vmoml4mac-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const std::string archive = (scratch / "model.zip").string(), unzip = (scratch / "unzip").string();
  std::ifstream f(kFolder + "/model.onnx", std::ios::binary);
  const std::string onnx{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo zi{};
  // The entry name carries the model folder, so unpacking recreates conv256.mlmodelc, the name
  // that modelName gives without its extension.
  zipOpenNewFileInZip64(zip, "conv256.mlmodelc/model.onnx", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                        Z_DEFAULT_COMPRESSION, 0);
  zipWriteInFileInZip(zip, onnx.data(), unsigned(onnx.size()));
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);

  DnnSegInfo info = settings(archive.c_str());
  info.modelName = "conv256";
  info.unzipDir = unzip.c_str();
  for (auto _ : state) {
    DnnSeg runner;
    if (!runner.Initialize(&info)) {
      state.SkipWithError("archive did not load");
      // Leaves the loop instead of returning, so the scratch folder is removed after a failure
      // too.
      break;
    }
  }
  std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_InitializeFromZip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
