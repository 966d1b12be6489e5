// The "UE Worker" loop: duty cycle, camera back-off and disconnection, pool growth, hand-out,
// pacing with its debt rule, pause, feedback, errors in a frame and the per-engine run lock.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "VmoExtractor.h"
#include "extractor_fixture.h"

using namespace testing_support;

namespace {

using ExtractorWorker = ExtractorFixture;
using ExtractorWorkerConcurrent = ExtractorFixture;

// Frame indices the engine ran on, once at least `frames` camera pictures went by; stops first.
std::vector<int64_t> ProcessedAfter(VmoExtractor* e, ScriptedCamControl* cam, EngineProbe& probe, int frames) {
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(cam->mutex);
    return cam->delivered >= frames;
  }));
  EXPECT_EQ(e->StopExtractor(), 0);
  std::lock_guard lock(probe.mutex);
  std::vector<int64_t> out;
  for (int64_t i : probe.runIndices) {
    if (i <= frames) out.push_back(i);
  }
  return out;
}

TEST_F(ExtractorWorker, DutyCycleSpreadsProcessedFramesEvenly) {
  UseFakeClock();
  struct Row {
    int duty;
    std::vector<int64_t> processed;  // of the first 20 frames
  };
  const Row rows[] = {
      {100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {50, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
      {30, {4, 7, 10, 14, 17, 20}},
      {0, {}},
      {150, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {-5, {}},
  };
  for (const auto& r : rows) {
    colour->Reset();
    {
      std::lock_guard lock(probe->mutex);
      probe->runIndices.clear();
    }
    // The option caps at 100 and keeps values below 0; a duty outside 0..100 acts as its bound.
    ExtractorHandle e(vmo_extractor_create(("-c camsource --fps 0 --duty=" + std::to_string(r.duty)).c_str()));
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(vmo_extractor_get_duty_cycle(e), std::min(r.duty, 100));
    EXPECT_EQ(ProcessedAfter(e.e, colour, *probe, 20), r.processed) << "duty " << r.duty;
  }
}

TEST_F(ExtractorWorker, DutyZeroPublishesNothingAndAStopWakesTheConsumer) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --duty 0"));
  ASSERT_NE(e.e, nullptr);
  VmoFrame* got = reinterpret_cast<VmoFrame*>(1);
  std::thread consumer([&] { got = vmo_extractor_next_frame(e); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(colour->mutex);
    return colour->delivered >= 3;
  }));
  EXPECT_EQ(e.e->StopExtractor(), 0);
  consumer.join();  // returns within one 30 ms slice of the stop
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(probe->runs.load(), 0);
}

TEST_F(ExtractorWorker, NoNewPictureBacksOffByHundredMillisecondSteps) {
  FakeClock* clock = UseFakeClock();
  colour->script = {-1, -1, -1, -1, -1, 0, -1, 0};
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(colour->mutex);
    return colour->delivered >= 3;
  }));
  ASSERT_EQ(e.e->StopExtractor(), 0);
  const std::vector<int64_t> expected = {100000, 200000, 300000, 400000, 500000, 100000};
  EXPECT_EQ(clock->Sleeps(), expected);
  EXPECT_EQ(log.Count("duplicate frame...let's get another", 1), 6);
}

TEST_F(ExtractorWorker, LongBackOffStopsGrowingAtOneSecond) {
  FakeClock* clock = UseFakeClock();
  colour->script = std::deque<int>(12, -1);
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(colour->mutex);
    return colour->delivered >= 1;
  }));
  ASSERT_EQ(e.e->StopExtractor(), 0);
  const auto sleeps = clock->Sleeps();
  ASSERT_GE(sleeps.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sleeps[i], 100000 * std::min(i + 1, 10)) << i;
}

TEST_F(ExtractorWorker, DisconnectionIsLoggedOnceAndConsumersGetNoFrameAtOnce) {
  FakeClock* clock = UseFakeClock();
  colour->script = std::deque<int>(100000, -2);
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] { return log.Count("camera appears disconnected?", 3) == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(colour->mutex);
    return colour->updates >= 5;
  }));
  EXPECT_EQ(vmo_extractor_next_frame(e), nullptr);
  for (int64_t s : clock->Sleeps()) EXPECT_EQ(s, 100000);
  {
    std::lock_guard lock(colour->mutex);
    colour->script.clear();
  }
  VmoFrame* f = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (f = vmo_extractor_next_frame(e)) != nullptr; }));
  vmo_frame_destroy(f);
  EXPECT_EQ(log.Count("camera appears disconnected?"), 1);
}

TEST_F(ExtractorWorker, ConsumerKeepingEveryFrameGrowsThePoolAndStopReturnsFour) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  std::set<VmoFrame*> kept;
  std::set<int64_t> indices;
  for (int i = 0; i < 5; ++i) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    ASSERT_NE(f, nullptr);
    kept.insert(f);
    indices.insert(vmo_frame_get_index(f));
  }
  EXPECT_EQ(kept.size(), 5u);  // each call lends a new frame
  EXPECT_EQ(indices.size(), 5u);
  EXPECT_GE(e.e->poolSize(), 5u);
  EXPECT_EQ(e.e->StopExtractor(), 4);
  EXPECT_GE(e.e->poolSize(), 5u);
  for (VmoFrame* f : kept) vmo_frame_destroy(f);
  vmo_frame_destroy(*kept.begin());  // twice: harmless
  EXPECT_EQ(e.e->StopExtractor(), 0);
  EXPECT_EQ(e.e->poolSize(), 0u);
}

TEST_F(ExtractorWorker, FramesFromAGrowingPoolStartWithClearedOutputs) {
  probe->dirtyNewFrames = true;
  probe->writeOutputs = false;
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  for (int i = 0; i < 3; ++i) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(64 * 48 * 4, 0x55);
    ASSERT_EQ(vmo_frame_get_segmented(f, VmoImage{out.data(), 64, 48, 4}), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), int(out.size()));
    vmo_frame_destroy(f);
  }
}

TEST_F(ExtractorWorker, PauseStillPublishesWithoutRunningTheEngine) {
  ExtractorHandle e(vmo_extractor_create("-c camsource -o /tmp/never-written.h5"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(vmo_extractor_set_pause(e, 5), 1);
  const int runsBefore = probe->runs.load();
  for (int i = 0; i < 3; ++i) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    ASSERT_NE(f, nullptr);
    vmo_frame_destroy(f);
  }
  EXPECT_LE(probe->runs.load(), runsBefore + 1);  // at most the frame that was already in work
}

TEST_F(ExtractorWorker, FeedbackCopiesTheEngineRecord) {
  probe->feedback = std::make_unique<vmo::FeedbackRecord>();
  probe->feedback->lowLight = 1;
  probe->feedback->value1 = 2.5f;
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  VmoFrame* f = vmo_extractor_next_frame(e);
  ASSERT_NE(f, nullptr);
  const bool earlyFrame = vmo_frame_get_feedback_flags(f) == 0;  // taken before feedback was on
  vmo_frame_destroy(f);
  (void)earlyFrame;
  vmo_extractor_set_feedback(e, 1);
  EXPECT_EQ(vmo_extractor_get_feedback(e), 1);
  ASSERT_TRUE(WaitFor([&] {
    VmoFrame* g = vmo_extractor_next_frame(e);
    const bool copied = g && vmo_frame_get_feedback_flags(g) == 2 && vmo_frame_get_feedback_value(g, 1) == 2.5f;
    vmo_frame_destroy(g);
    return copied;
  }));
}

TEST_F(ExtractorWorker, AnErrorInAFrameIsLoggedAndTheWorkerGoesOn) {
  probe->throwInRun = true;
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 3; }));
  // Rate-limited: the first failure, then a count every few seconds.
  EXPECT_EQ(log.Count("Unexpected  exception in UE Worker: engine failed", 4), 1);
  probe->throwInRun = false;
  VmoFrame* f = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (f = vmo_extractor_next_frame(e)) != nullptr; }));
  vmo_frame_destroy(f);
}

// Every frame failing: the consumer's wait ends with none, the reason is there to read, and the
// worker's line is not repeated per frame; frames come back once the engine runs again.
TEST_F(ExtractorWorker, FailingEveryFrameEndsTheWaitWithTheReason) {
  probe->throwInRun = true;
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  char text[64] = "untouched";
  EXPECT_EQ(vmo_extractor_next_frame(e), nullptr);
  EXPECT_EQ(vmo_extractor_get_failure(e, text, sizeof text), 1);
  EXPECT_STREQ(text, "engine failed");
  char shortText[4];
  EXPECT_EQ(vmo_extractor_get_failure(e, shortText, sizeof shortText), 1);
  EXPECT_STREQ(shortText, "eng");
  EXPECT_EQ(vmo_extractor_get_failure(e, nullptr, 0), 1);
  EXPECT_EQ(vmo_extractor_next_frame(e), nullptr);  // at once now
  EXPECT_GE(probe->runs.load(), 2);
  EXPECT_EQ(log.Count("Unexpected  exception in UE Worker: engine failed", 4), 1);
  probe->throwInRun = false;
  VmoFrame* f = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (f = vmo_extractor_next_frame(e)) != nullptr; }));
  vmo_frame_destroy(f);
  EXPECT_EQ(vmo_extractor_get_failure(e, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(vmo_extractor_get_failure(nullptr, text, sizeof text), -1);
}

// Pacing at a cap of 30 with a scripted run time: exact under the test clock.
TEST_F(ExtractorWorker, PacingSleepsTheRestOfThePeriodAndPaysBackDebt) {
  FakeClock* clock = UseFakeClock();
  {
    std::lock_guard lock(probe->mutex);
    for (int i = 0; i < 10; ++i) probe->runTimesUs.push_back(40000);
    for (int i = 0; i < 10; ++i) probe->runTimesUs.push_back(10000);
  }
  probe->runTimeUs = 10000;
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 30"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 16; }));
  ASSERT_EQ(e.e->StopExtractor(), 0);
  // 10 slow frames: no sleep, the debt grows by 6,667 us to 53,336 and then stays.
  // Fast frames: 23,333 us of debt paid twice, then 16,663 us slept, then the full 23,333 us.
  const auto sleeps = clock->Sleeps();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], 16663);
  EXPECT_EQ(sleeps[1], 23333);
  EXPECT_EQ(sleeps[2], 23333);
  // The first smoothed sample is the first frame's time; later ones move by 1/30. How many fast
  // frames run before the stop depends on the machine's load, so the rate is followed over the
  // frames that ran.
  float smoothedMs = 40.0f;
  for (int i = 10; i < probe->runs.load(); ++i) smoothedMs = (10.0f + 29.0f * smoothedMs) / 30.0f;
  EXPECT_NEAR(vmo_extractor_get_fps(e), 1000.0f / smoothedMs, 0.01f * 1000.0f / smoothedMs) << probe->runs.load() << " runs";
}

// The first capped frame sets both rates: its loop time (the wait for the camera included) and its
// wait for the camera. After that frame the camera has no new picture, so no later frame moves them.
TEST_F(ExtractorWorker, FirstPacedFrameSetsTheRates) {
  UseFakeClock();
  probe->runTimeUs = 40000;
  struct Case {
    std::deque<int> script;
    float fps, captureFps;
  } cases[] = {
      {{0}, 25.0f, 0.0f},                 // 40 ms run, no wait: a capture interval of 0 reads as 0
      {{-1, 0}, 1000.0f / 140.0f, 10.0f},  // one 100 ms back-off before the picture
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(colour->mutex);
      colour->script = c.script;
      colour->afterScript = -1;
    }
    probe->runs = 0;
    ExtractorHandle e(vmo_extractor_create("-c camsource --fps 30 -w 1"));
    ASSERT_NE(e.e, nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 1; }));
    ASSERT_EQ(e.e->StopExtractor(), 0);
    ASSERT_EQ(probe->runs.load(), 1);
    EXPECT_FLOAT_EQ(vmo_extractor_get_fps(e), c.fps) << c.script.size();
    EXPECT_FLOAT_EQ(vmo_extractor_get_camera_capture_fps(e), c.captureFps) << c.script.size();

    // Cap off: the rates keep what they had while frames flow again.
    const float fps = vmo_extractor_get_fps(e);
    vmo_extractor_set_cap_fps(e, 0);
    {
      std::lock_guard lock(colour->mutex);
      colour->afterScript = 0;
    }
    ASSERT_EQ(e.e->Init("-c camsource"), 0);
    ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 4; }));
    EXPECT_EQ(vmo_extractor_get_fps(e), fps);
  }
}

TEST_F(ExtractorWorker, ColourEngineReportsItsOwnRunTime) {
  UseFakeClock();
  probe->avgRunMs = 20.0f;
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 30"));
  ASSERT_NE(e.e, nullptr);
  ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 2; }));
  EXPECT_FLOAT_EQ(vmo_extractor_get_fps(e), 50.0f);
}

TEST_F(ExtractorWorkerConcurrent, OneEngineRunsOneFrameAtATimeUnlessItAllowsMore) {
  probe->runTimeUs = 2000;
  {
    ExtractorHandle e(vmo_extractor_create("-c camsource -w 3 --fps 0"));
    ASSERT_NE(e.e, nullptr);
    ASSERT_TRUE(WaitFor([&] { return probe->runs.load() >= 30; }));
  }
  EXPECT_EQ(probe->maxRunning.load(), 1);
}

TEST_F(ExtractorWorkerConcurrent, TwoConsumersNeverShareAFrame) {
  ExtractorHandle e(vmo_extractor_create("-c camsource -w 2 --fps 0"));
  ASSERT_NE(e.e, nullptr);
  std::mutex mutex;
  std::multiset<int64_t> seen;
  auto consume = [&] {
    for (int i = 0; i < 40; ++i) {
      VmoFrame* f = vmo_extractor_next_frame(e);
      if (!f) continue;
      std::vector<uint8_t> out(64 * 48 * 4);
      EXPECT_EQ(vmo_frame_get_segmented(f, VmoImage{out.data(), 64, 48, 4}), 0);
      {
        std::lock_guard lock(mutex);
        seen.insert(vmo_frame_get_index(f));
      }
      vmo_frame_destroy(f);
    }
  };
  std::thread a(consume), b(consume);
  a.join();
  b.join();
  for (int64_t i : seen) EXPECT_EQ(seen.count(i), 1u) << i;
  EXPECT_GT(seen.size(), 10u);
}

TEST_F(ExtractorWorkerConcurrent, SettersWhileWorkersRunAndAResetUnderway) {
  ExtractorHandle e(vmo_extractor_create("-c camsource -w 2 --fps 0"));
  ASSERT_NE(e.e, nullptr);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    int i = 0;
    while (!done.load()) {
      vmo_extractor_set_duty_cycle(e, 50 + (i % 50));
      vmo_extractor_set_cap_fps(e, i % 2 ? 0 : 60);
      vmo_extractor_set_internal_flag(e, "UE", "UeMode", i % 2);
      vmo_extractor_get_width(e);
      vmo_extractor_get_fps(e);
      std::vector<uint8_t> bg(8 * 8 * 3, uint8_t(i));
      vmo_extractor_set_background(e, VmoImage{bg.data(), 8, 8, 3});
      vmo_extractor_connected(e);
      ++i;
    }
  });
  for (int round = 0; round < 5; ++round) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (f) vmo_frame_destroy(f);
    EXPECT_EQ(vmo_extractor_reset(e, "-c camsource -w 2 --fps 0"), 0);
  }
  done = true;
  setter.join();
}

}  // namespace
