// Dump recording path at 640x480: a capture thread queuing deep copies of 300 frames against the
// write thread deflating them into a recording (level 9); throughput of each and the peak queue depth.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "dump/DumpLayout.h"
#include "dump/DumpQueue.h"
#include "frames/VmoFrame2D.h"
#include "utils/hdf5_if.h"

namespace {

constexpr int kFrames = 300;

// A camera-like picture: smooth shading plus sensor noise, moving a little every frame.
void Paint(vmo::Frame& frame, int index, cv::RNG& rng) {
  cv::Mat& c = frame.color.Mat();
  for (int y = 0; y < c.rows; ++y) {
    auto* p = c.ptr<cv::Vec3b>(y);
    for (int x = 0; x < c.cols; ++x)
      p[x] = cv::Vec3b(uint8_t((x + index) / 3), uint8_t((y + 2 * index) / 2), uint8_t((x + y) / 5));
  }
  cv::Mat noise(c.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 8);
  c += noise;
}

// range(0): capture pace in frames per second, 0 for as fast as the copies go.
void BM_DumpCaptureVsWriter(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("dump_bench_" + std::to_string(::getpid()) + ".h5")).string();
  for (auto _ : state) {
    vmo::DumpQueue queue;
    std::atomic<bool> running{true};
    double writerSeconds = 0;
    std::thread writer([&] {
      vmo::Hdf5If file;
      file.Open(path, vmo::Hdf5If::MODE_WRITE, 9);
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kFrames; ++i) {
        auto entry = queue.Pop(running);
        if (!entry) break;
        vmo::WriteDumpEntry(file, static_cast<unsigned>(i), *entry);
      }
      vmo::WriteDumpCount(file, kFrames);
      writerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    vmo::frame_sizes_t s;
    s.colorSize = s.colorProcSize = s.workSize = s.outputSize = {640, 480};
    // The camera's pictures are painted beforehand: the capture side costs the copy and the queue.
    cv::RNG rng(1);
    std::vector<std::unique_ptr<vmo::Frame2D>> frames;
    for (int i = 0; i < 16; ++i) {
      frames.push_back(std::make_unique<vmo::Frame2D>(s));
      Paint(*frames.back(), i, rng);
    }
    int waits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      vmo::Frame& frame = *frames[i % frames.size()];
      if (fps > 0) std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(1000000) * i / fps));
      bool waited = false;
      queue.Push(frame.CopyRawBuffers(true), running, &waited);
      waits += waited;
    }
    const double captureSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    writer.join();
    state.SetIterationTime(std::max(captureSeconds, writerSeconds));
    state.counters["capture_fps"] = kFrames / captureSeconds;
    state.counters["writer_fps"] = kFrames / writerSeconds;
    state.counters["peak_queue_depth"] = double(queue.peakDepth());
    state.counters["peak_queue_MB"] = double(queue.peakBytes()) / (1 << 20);
    state.counters["capture_waits"] = waits;
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / (1 << 20);
  }
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_DumpCaptureVsWriter)->Arg(0)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
