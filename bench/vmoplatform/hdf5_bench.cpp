// Recording files: 100 frames of 640x480 BGR written and read back at deflate level 9.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "utils/hdf5_if.h"

namespace {

// Times writing and reading a recording of kFrames synthetic frames. Frames builds the pictures,
// WriteRecording stores each as image BGR in group RAW of its own numbered frame, and the read
// benchmark walks those numbers back. Both benchmarks remove their file at the end.
constexpr unsigned kFrames = 100;

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / ("vmo_h5_bench_" + std::to_string(::getpid()) + ".h5")).string();
}

// Camera-like pictures: smooth shading, a few edges and sensor noise, different in every frame.
vmo::HetMem CameraLikeFrame(unsigned n) {
  vmo::HetMem frame(640, 480, vmo::HetMem::FMT_8UC3);
  cv::Mat& m = frame.Mat();
  for (int y = 0; y < m.rows; ++y) {
    auto* row = m.ptr<cv::Vec3b>(y);
    for (int x = 0; x < m.cols; ++x)
      row[x] = cv::Vec3b(uchar((x + n) / 3), uchar(y / 2), uchar((x + y + 2 * n) / 5));
  }
  cv::circle(m, cv::Point(320 + int(n % 40), 240), 120, cv::Scalar(60, 110, 190), cv::FILLED);
  cv::rectangle(m, cv::Rect(40, 300, 200, 150), cv::Scalar(200, 200, 200), cv::FILLED);
  cv::Mat noise(m.size(), CV_8SC3);
  // Seeding with n + 1 gives each frame its own repeatable noise and avoids zero, which cv::RNG
  // replaces with a default state.
  cv::RNG(n + 1).fill(noise, cv::RNG::NORMAL, 0, 3);
  // The noise is signed, so the inputs differ in type and the output type must be given. The sum
  // saturates: 2 + -5 becomes 0, not 253.
  cv::add(m, noise, m, cv::noArray(), CV_8UC3);
  return frame;
}

void WriteRecording(const std::string& path, const std::vector<vmo::HetMem>& frames, unsigned level) {
  vmo::Hdf5If file;
  file.Open(path, vmo::Hdf5If::MODE_WRITE, level);
  for (unsigned n = 0; n < frames.size(); ++n) {
    file.OpenFrame(n);
    file.Frame()->Group("RAW")->WriteImage("BGR", frames[n]);
  }
}

std::vector<vmo::HetMem> Frames() {
  std::vector<vmo::HetMem> frames;
  for (unsigned n = 0; n < kFrames; ++n) frames.push_back(CameraLikeFrame(n));
  return frames;
}

}  // namespace

static void BM_Hdf5WriteBgr640x480(benchmark::State& state) {
  const std::vector<vmo::HetMem> frames = Frames();
  const std::string path = BenchFile();
  const unsigned level = static_cast<unsigned>(state.range(0));
  for (auto _ : state) WriteRecording(path, frames, level);
  // A rate counter is divided by the elapsed time: 5 iterations of 100 frames in 2 seconds show as
  // 250 fps.
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}
// Real time counts waits for the disk, which CPU time would leave out.
BENCHMARK(BM_Hdf5WriteBgr640x480)->Arg(9)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Hdf5ReadBgr640x480(benchmark::State& state) {
  const std::string path = BenchFile();
  // Written once, before timing starts.
  WriteRecording(path, Frames(), 9);
  for (auto _ : state) {
    vmo::Hdf5If file;
    file.Open(path, vmo::Hdf5If::MODE_READ, 9);
    for (unsigned n = 0; file.OpenFrame(n) == 0; ++n) {
      vmo::HetMem bgr = file.Frame()->Group("RAW")->ReadImage("BGR", vmo::HetMem::FMT_8UC3);
      benchmark::DoNotOptimize(bgr.ptr());
      // After frame 99 this finds no frame 100 and ends the pass without trying to open it.
      if (!file.FrameExists(n + 1)) break;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_Hdf5ReadBgr640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
