/*
 * Checks which warnings a process-wide notification center passes to the engine once and which on
 * each call. Once-only reports such as low frame rate stay silent after the first until Reset(),
 * while low bitrate and broadcast errors go through each time. Both objects are shared between
 * tests, so the fixture first resets the center and then the engine's counts.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "NotificationCenter.h"

namespace {

class NotificationCenterTest : public testing::Test {
protected:
  void SetUp() override {
    engine = &FakeEngine::Registered();
    center = getNotificationCenter();
    center->Reset();
    engine->ResetCounts();
  }
  FakeEngine* engine = nullptr;
  NotificationCenter* center = nullptr;
};

TEST_F(NotificationCenterTest, OnceOnlyReportsReachTheEngineOnceUntilReset) {
  EXPECT_EQ(getNotificationCenter(), center);
  for (int i = 0; i < 3; ++i) center->LowFrameRateWarning();
  EXPECT_EQ(engine->lowFrameRate, 1);
  for (int i = 0; i < 2; ++i) center->BadAudioWarning("The audio is very low.");
  EXPECT_EQ(engine->badAudio, 1);
  center->Reset();
  center->LowFrameRateWarning();
  EXPECT_EQ(engine->lowFrameRate, 2);
}

TEST_F(NotificationCenterTest, EveryTimeReportsAlwaysReachTheEngine) {
  for (int i = 0; i < 3; ++i) center->LowBitrateWarning();
  EXPECT_EQ(engine->lowBitrate, 3);
  center->BroadcastError("a");
  center->BroadcastError("b");
  EXPECT_EQ(engine->broadcastError, 2);
}

TEST_F(NotificationCenterTest, ConcurrentReportersPassOnceOnlyReportsOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        center->LowDiskWarning();
        center->LowBitrateWarning();
        if (i == 100) center->Reset();
      }
    });
  for (auto& t : threads) t.join();
  // Where the resets fall between the calls is up to the scheduler, so lowDisk has only bounds,
  // while lowBitrate is exactly 4 * 200 = 800.
  EXPECT_GE(engine->lowDisk, 1);
  EXPECT_LE(engine->lowDisk, 5);  // once, plus once after each Reset
  EXPECT_EQ(engine->lowBitrate, 800);
}

}  // namespace
