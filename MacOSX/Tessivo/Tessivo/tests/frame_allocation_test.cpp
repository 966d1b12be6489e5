// Once warmed up, the engine publishes a recording's frames without touching the heap: the
// replay, extraction, the blur effect and the hand-over to the assistant all reuse buffers made
// on the first frames. Every heap allocation of this process is counted (the benchmarks' counting
// hook), except those of the test's own thread, which reads the listener's output.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "alloc_counter.h"
#include "recorded_engine_fixture.h"

namespace {

using namespace app_test;

// Allocations per thread name between two counts, for the threads that made any.
std::string AllocationsByThread(const std::map<std::string, bench::AllocCount>& before,
                                const std::map<std::string, bench::AllocCount>& after) {
  std::string text;
  for (const auto& [name, count] : after) {
    const auto b = before.find(name);
    const uint64_t calls = count.calls - (b == before.end() ? 0 : b->second.calls);
    const uint64_t bytes = count.bytes - (b == before.end() ? 0 : b->second.bytes);
    if (calls) text += name + ": " + std::to_string(calls) + " (" + std::to_string(bytes) + " bytes)\n";
  }
  return text;
}

using FrameAllocationTest = RecordedEngineFixture;

TEST_F(FrameAllocationTest, RecordingReplayAndHandOverAllocateNothingPerFrame) {
  if (!tq::ExtractionApi::libraryHasExtractor() || !tq::ExtractionApi::libraryHasEffects())
    GTEST_SKIP() << "this build's extraction library has no extractor or effects";
  ASSERT_TRUE(bench::AllocationsCounted()) << "this build's allocator cannot be counted";
  // The main job's size: the portrait walking across a 640x360 picture, played forward and back
  // several times while counting.
  const cv::Mat portrait = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(portrait.empty());
  cv::Mat person;
  cv::resize(portrait, person, {300, 300}, 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> pictures;
  for (int i = 0; i < 6; ++i) {
    cv::Mat picture(360, 640, CV_8UC3, cv::Scalar(90, 140, 60));
    cv::line(picture, {0, 20 * i}, {639, 359 - 10 * i}, cv::Scalar(250, 250, 250), 3);
    person.copyTo(picture(cv::Rect(40 + 50 * i, 60, 300, 300)));
    pictures.push_back(picture);
  }
  const fs::path recording = root_ / "walk.h5";
  writeColourRecording(recording, pictures);
  if (HasFatalFailure()) return;

  const std::string device = loadWindow(tq::ExtractionApi::library(), recording.string());
  ASSERT_FALSE(device.empty());
  auto& client = camClient("Zoom", device);
  ASSERT_TRUE(client.waitFor("listening " + device + " 1", 10s));
  // Warm-up: the frame pool, the engine's buffers and the relay's have reached their sizes.
  ASSERT_TRUE(client.waitFor("frame 25 ", 120s)) << "no frames reached the listener";
  // Counted over windows of 30 frames. A buffer that grows once more because frames queued up on
  // a loaded machine allocates in one window only; an allocation per frame shows in every window.
  std::string report;
  int lastFrame = 25;
  for (int window = 0; window < 3; ++window) {
    // This thread's own allocations (reading the listener's lines) are left out.
    const auto threadsBefore = bench::AllocationsByThreadName();
    const bench::AllocCount allBefore = bench::AllocationsSoFar(), ownBefore = bench::ThreadAllocationsSoFar();
    lastFrame += 30;
    const bool counted = client.waitFor("frame " + std::to_string(lastFrame) + " ", 120s).has_value();
    const bench::AllocCount allAfter = bench::AllocationsSoFar(), ownAfter = bench::ThreadAllocationsSoFar();
    ASSERT_TRUE(counted) << "the listener stopped receiving frames";
    const uint64_t engine = (allAfter.calls - allBefore.calls) - (ownAfter.calls - ownBefore.calls);
    if (engine == 0) return;
    report += "window " + std::to_string(window + 1) + ": " + std::to_string(engine) + " allocations, by thread (this test's own included):\n" +
              AllocationsByThread(threadsBefore, bench::AllocationsByThreadName());
  }
  ADD_FAILURE() << "every window of 30 frames allocated:\n" << report;
}

}  // namespace
