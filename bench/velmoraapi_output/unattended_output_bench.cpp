// A recording replayed through the colour engine with and without the unattended output ("-o",
// deflate level 9), at 640x360 and 1280x720; and the output's write of one alpha on its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "dump/DumpLayout.h"
#include "dump/UnattendedOutput.h"
#include "utils/hdf5_if.h"
#include "vmo_api.h"

namespace {

constexpr int kRecordedFrames = 24;

std::string TempFile(const std::string& tag) {
  return (std::filesystem::temp_directory_path() / ("bench_output_" + std::to_string(::getpid()) + "_" + tag + ".h5"))
      .string();
}

// Like the bundled recording: the portrait, nine tenths of the height, walks across a busy wall.
cv::Mat Picture(cv::Size size, int frame) {
  static const cv::Mat portrait =
      cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  cv::Mat wall(size, CV_8UC3);
  cv::RNG rng(20);
  rng.fill(wall, cv::RNG::UNIFORM, cv::Scalar(90, 100, 110), cv::Scalar(170, 180, 190));
  const int side = size.height * 9 / 10;
  cv::Mat person;
  cv::resize(portrait, person, {side, side}, 0, 0, cv::INTER_AREA);
  const int left = size.width / 16, right = size.width - side - size.width / 16;
  const int x = left + (right - left) * frame / (kRecordedFrames - 1);
  person.copyTo(wall(cv::Rect(x, size.height - side, side, side)));
  return wall;
}

// One recording per size, written once and removed at exit.
const std::string& Recording(cv::Size size) {
  static std::map<int, std::string> made;
  struct Remove {
    std::map<int, std::string>& files;
    ~Remove() {
      for (auto& [k, p] : files) std::filesystem::remove(p);
    }
  };
  static Remove remove{made};
  std::string& path = made[size.width];
  if (!path.empty()) return path;
  path = TempFile("recording_" + std::to_string(size.width));
  vmo::Hdf5If file;
  if (file.Open(path, vmo::Hdf5If::MODE_WRITE, 6) != 0) return path;
  vmo::DumpInfo info;
  info.family = 7;
  info.device = "Recorded Camera";
  vmo::WriteDumpInfo(file, info);
  for (int f = 0; f < kRecordedFrames; ++f) {
    vmo::HetMem plane(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), vmo::HetMem::FMT_8UC3);
    Picture(size, f).copyTo(plane.Mat());
    vmo::WriteDumpEntry(file, static_cast<unsigned>(f), vmo::PlaneMap{{"BGR", plane}});
  }
  vmo::WriteDumpCount(file, kRecordedFrames);
  return path;
}

// Frames published per second by one worker replaying at full speed (no rate cap); the consumer
// takes every frame. Args: width, height, output on (1) or off (0).
void BM_Replay(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool output = state.range(2) != 0;
  const std::string out = TempFile("alpha");
  std::string options = "-d " + Recording(size) + " --fps 0";
  if (output) options += " -o " + out;
  VmoExtractor* e = vmo_extractor_create(options.c_str());
  if (!e) {
    state.SkipWithError("the extractor did not start (segmentation models in build/share/tessivo/models?)");
    return;
  }
  for (int k = 0; k < 5; ++k) vmo_frame_destroy(vmo_extractor_next_frame(e));  // warm up
  for (auto _ : state) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (!f) {
      state.SkipWithError("no frame");
      break;
    }
    vmo_frame_destroy(f);
  }
  state.SetItemsProcessed(state.iterations());
  vmo_extractor_destroy(e);
  if (output) {
    std::error_code ec;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(out, ec)) / 1e6;
    std::filesystem::remove(out);
  }
}
BENCHMARK(BM_Replay)
    ->ArgNames({"w", "h", "output"})
    ->Args({640, 360, 0})
    ->Args({640, 360, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

// The output's own cost per frame: reserve, group, level-9 deflate of a person-shaped alpha, flush.
void BM_UnattendedOutputWrite(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string out = TempFile("write");
  std::unique_ptr<vmo::UnattendedOutput> writer = vmo::UnattendedOutput::Create(out);
  if (!writer) {
    state.SkipWithError("cannot create the output file");
    return;
  }
  vmo::HetMem alpha(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), vmo::HetMem::FMT_8UC1);
  alpha.Mat().setTo(0);
  const int side = size.height * 9 / 10;
  cv::ellipse(alpha.Mat(), {size.width / 2, size.height - side / 2}, {side / 3, side / 2}, 0, 0, 360, cv::Scalar(255),
              cv::FILLED, cv::LINE_AA);
  int32_t count = 0;
  for (auto _ : state) writer->Write(count++, alpha);
  state.SetItemsProcessed(state.iterations());
  writer.reset();
  std::filesystem::remove(out);
}
BENCHMARK(BM_UnattendedOutputWrite)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
