/*
 * Checks the frame rate, bandwidth and quality figures against values worked out by hand, with a
 * fake clock in place of real time. Frame times and byte counts feed counters, the shared
 * statistics object gathers rates per stage, and the quality monitor reads the lowest rate and the
 * microphone level to decide on warnings. The statistics object, the notification centre and the
 * fake engine outlive a single test, so tests that depend on a clean state reset them first. The
 * last test drives the same objects from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "AppStatistics.h"
#include "FakeClock.h"
#include "FakeEngine.h"
#include "MediaQualityMonitor.h"
#include "NotificationCenter.h"
#include "histogram.h"
#include "movAvg.h"
#include "simpleOnlineStats.h"
#include "tstringFormat.h"

namespace {

TEST(FrameRateCounter, WindowRateLatencyAndRepeatedTimes) {
  FakeClock clock;
  const uint64_t base = FakeClock::now();
  FrameRateCounter c;
  c.add(base - 5);
  // No time has passed at the first frame: no rate yet, latency from the frame's own time.
  EXPECT_EQ(c.avgSinceStart(), 0.0);
  EXPECT_EQ(c.latency(), 5.0);
  for (uint64_t i = 1; i <= 30; ++i) {
    // The step is taken from an absolute target, so integer rounding does not add up: frames land
    // at 33, 66, 100 ms and so on, and the thirtieth at exactly 1001 ms.
    FakeClock::advance(base + i * 1001 / 30 - FakeClock::now());
    c.add(FakeClock::now());
    if (i == 15) c.add(FakeClock::now());  // the same frame time again counts once
  }
  // The first frame and the 30 later ones make 31 over 1001 ms. The repeated time at i == 15 would
  // have made it 32.
  EXPECT_DOUBLE_EQ(c.avgLastSecond(), 31 * 1000.0 / 1001);
  EXPECT_NEAR(c.avgLastSecond(), 30.97, 0.005);
  EXPECT_DOUBLE_EQ(c.avgSinceStart(), 31 * 1000.0 / 1001);
  // The first frame was 5 ms late and the others were on time, so the 5 ms are spread over 31
  // frames.
  EXPECT_DOUBLE_EQ(c.latencyLastSecond(), 5.0 / 31);
  // This is not the number of frames, which is 31 by now.
  EXPECT_EQ(c.count(), 1.0);
  c.updateHs();
  // With bins five wide, a rate of 30.97 falls in bin 6, from 30 up to 35.
  EXPECT_EQ(c.getHist().bins().at(6), 1);
}

TEST(AppStatistics, StagesMinimumRateAndSingleton) {
  FakeClock clock;
  IAppStatistics* s = getAppStatisticsInstance();
  EXPECT_EQ(s, getAppStatisticsInstance());
  s->Reset();
  // With no rate set, the minimum is the largest double, so a caller testing for a low rate finds
  // none.
  EXPECT_EQ(s->GetMinFps(), 1.7976931348623157e308);
  s->SetFps(MS_UE, 12.0, 14.0);
  s->SetFps(MS_CODEC, 20.0, 25.0);
  s->SetFps(MS_MUXER, 1.0, 1.0);  // not among the reported stages
  // The minimum is taken over the last-second rates: 14 and 25 give 14, while the since-start 12
  // and the muxer's 1 play no part.
  EXPECT_EQ(s->GetMinFps(), 14.0);
  double since = 0, last = 0;
  s->GetFps(MS_UE, since, last);
  EXPECT_EQ(since, 12.0);
  EXPECT_EQ(last, 14.0);
  EXPECT_STREQ(ModuleStatsName(MS_SCREENCAP), "ScreenCap");
  EXPECT_STREQ(ModuleStatsName(MS_OUTVS), "OutVs");
  EXPECT_STREQ(ModuleStatsName(ModuleStatsEnum(9)), "");
  VideoSwitchStats vs{5, 3.5, 2, 7, 9};
  s->UpdateVideoSwitchStats(vs);
  EXPECT_EQ(s->GetVideoSwitchStats().droppedFrames, 9);
  s->Reset();
  EXPECT_EQ(s->GetMinFps(), std::numeric_limits<double>::max());
}

TEST(NetworkBandwidth, FirstEstimateAfterTwoSecondsOfBuckets) {
  CNetworkBandwidthCounter c(CAppStatistics::_nNetworkBWWindowLen, CAppStatistics::_nNetworkBWIntervalMS);
  double kbps = 0;
  uint64_t at = 0;
  // The 21 samples from 0 to 2000 ms give no estimate; it takes the one at 2100 to close the
  // window.
  for (uint64_t t = 0; t < 2100; t += 100) {
    c.Add(t, 10000);
    ASSERT_FALSE(c.GetEstimate(kbps, at)) << t;
  }
  c.Add(2100, 10000);
  ASSERT_TRUE(c.GetEstimate(kbps, at));
  // The sample at 2100 is not in the sum: 21 * 10,000 bytes * 8 / 1024 / 2 s = 820.3125.
  EXPECT_EQ(kbps, 820.3125);  // 210,000 bytes over 2000 ms
  EXPECT_EQ(at, 2100u);
  EXPECT_FALSE(c.GetEstimate(kbps, at));  // reported once
  c.Add(2200, 10000);
  ASSERT_TRUE(c.GetEstimate(kbps, at));
  EXPECT_EQ(kbps, 820.3125);

  IAppStatistics* s = getAppStatisticsInstance();
  s->Reset();
  for (uint64_t t = 0; t <= 2100; t += 100) s->AddNetworkSample(t, 10000);
  EXPECT_EQ(s->getLastBWEstimation(), 820.3125);
  s->Reset();
  EXPECT_EQ(s->getLastBWEstimation(), 0.0);
}

TEST(NetworkBandwidth, TrendVariabilityStaysWithinLimits) {
  CNetworkBandwidthCounter c(10, 2000);
  EXPECT_FLOAT_EQ(c.UpdateBitRateEstimateTrend(1000), 0.4f);  // first value: no spread, lower limit
  EXPECT_FLOAT_EQ(c.trend(), 1000);
  // The trend keeps 95 percent of its old value: 0.95 * 1000 + 0.05 * 0 = 950. The spread is
  // worked out from that new trend, 0.05 * 950 = 47.5, plus 0.95 * 0.4 = 0.38 carried over.
  EXPECT_FLOAT_EQ(c.UpdateBitRateEstimateTrend(0), 2.5f);  // 47.5 + 0.38, upper limit
  EXPECT_FLOAT_EQ(c.trend(), 950);
  EXPECT_EQ(c.GetLiveOutput(), 0);
  EXPECT_EQ(c.BitrateControlInRange(1, 7, 3), 7);
}

TEST(StatisticsHelpers, MovingAverageWindow) {
  movAvg m(10);
  double out = -1;
  for (int i = 1; i <= 10; ++i) m.add(i);
  // A window of ten needs an eleventh value before it reports. Until then avg returns false and
  // still overwrites out with 0.
  EXPECT_FALSE(m.avg(out));
  EXPECT_EQ(out, 0.0);
  m.add(11);
  ASSERT_TRUE(m.avg(out));
  EXPECT_DOUBLE_EQ(out, 6.5);  // mean of 2..11
  m.reset();
  EXPECT_FALSE(m.avg(out));
}

TEST(StatisticsHelpers, HistogramBinsAndTexts) {
  histogram h(5.0);
  for (double x : {12.0, 14.9, 15.0}) h.add(x);
  h.add(std::numeric_limits<double>::quiet_NaN());  // no bin, not counted
  // Its bin number would be far too large for an integer index, so it is left out as well; the
  // total of 3 below confirms that.
  h.add(1e300);
  EXPECT_EQ(h.bins().size(), 2u);
  EXPECT_EQ(h.bins().at(2), 2);
  EXPECT_EQ(h.bins().at(3), 1);
  // Bin numbers round down, not toward zero; otherwise -0.1 would share bin 0 with small positive
  // values.
  EXPECT_EQ(h.toIdx(-0.1), -1);
  EXPECT_EQ(h.print(), "[10.00:15.00):0.67(2) [15.00:20.00):0.33(1) ");
  // A full bar is 60 characters wide: 2/3 gives 40 stars and 1/3 gives 20, with spaces filling the
  // rest.
  const std::string bar40 = std::string(40, '*') + std::string(20, ' ');
  const std::string bar20 = std::string(20, '*') + std::string(40, ' ');
  EXPECT_EQ(h.prettyPrint(), "[10.00:15.00):\t" + bar40 + "0.6667(2)\n[15.00:20.00):\t" + bar20 + "0.3333(1)\n");
  histogram copy(h);
  h.reset();
  EXPECT_TRUE(h.print().empty());
  EXPECT_EQ(copy.total(), 3.0);
}

TEST(StatisticsHelpers, OnlineStatsAndBoundedFormat) {
  simpleOnlineStats neg;
  for (double x : {-3.0, -1.0, -2.0}) neg.addSample(x);
  EXPECT_EQ(neg.max(), 2.2250738585072014e-308);  // the starting maximum survives negative values
  EXPECT_EQ(neg.min(), -3.0);
  EXPECT_DOUBLE_EQ(neg.mean(), -2.0);
  // The sum of squares is divided by one less than the count: (1 + 1 + 0) / 2 = 1.
  EXPECT_DOUBLE_EQ(neg.var(), 1.0);
  EXPECT_DOUBLE_EQ(neg.std(), 1.0);
  double mean, sd, count, mn, mx;
  neg.all(mean, sd, count, mn, mx);
  EXPECT_EQ(count, 3.0);
  simpleOnlineStats empty;
  EXPECT_EQ(empty.min(), 1.7976931348623157e308);

  const std::string big(6000, 'x');
  // Longer text is cut to the buffer size less one character for the terminating zero.
  EXPECT_EQ(tstringFormat("%s", big.c_str()).size(), kTstringFormatBufferSize - 1);
  EXPECT_EQ(tstringFormat("%s_%d", "UP", 700), "UP_700");
}

class QualityMonitorTest : public testing::Test {
protected:
  // Warnings already raised, counts and rates would otherwise carry over from an earlier test
  // through these shared objects.
  void SetUp() override {
    engine = &FakeEngine::Registered();
    getNotificationCenter()->Reset();
    engine->ResetCounts();
    getAppStatisticsInstance()->Reset();
  }
  void TearDown() override { engine->mic.reset(); }
  // One check a period later.
  void nextCheck(MediaQualityMonitor& m) {
    // The extra millisecond puts the clock clearly past the period, because a check made within it
    // does nothing.
    FakeClock::advance(MediaQualityMonitor::_samplingPeriod + 1);
    m.check();
  }
  FakeClock clock;
  FakeEngine* engine = nullptr;
};

TEST_F(QualityMonitorTest, SilentMicrophoneWarnsOnceUntilCentreReset) {
  engine->mic = std::make_shared<CAudioCaptureMac>(false);  // never captured: level 0
  MediaQualityMonitor m(engine);
  m.check();  // within the first period: nothing runs
  for (int i = 1; i <= 30; ++i) nextCheck(m);
  EXPECT_EQ(engine->badAudio, 0);
  // Thirty checks fill the window without a warning, and the thirty-first raises it. Further
  // checks stay quiet until the notification centre is reset.
  nextCheck(m);
  EXPECT_EQ(engine->badAudio, 1);
  for (int i = 0; i < 5; ++i) nextCheck(m);
  EXPECT_EQ(engine->badAudio, 1);
  getNotificationCenter()->Reset();
  nextCheck(m);
  EXPECT_EQ(engine->badAudio, 2);
  // No stage has a rate: the minimum is the largest double and never too low.
  EXPECT_EQ(engine->lowFrameRate, 0);
}

TEST_F(QualityMonitorTest, LowFrameRateWarnsOnceUntilCentreReset) {
  MediaQualityMonitor m(engine);  // the fake engine has no microphone
  getAppStatisticsInstance()->SetFps(MS_UE, 5.0, 5.0);
  for (int i = 1; i <= 10; ++i) nextCheck(m);
  EXPECT_EQ(engine->lowFrameRate, 0);
  nextCheck(m);
  EXPECT_EQ(engine->lowFrameRate, 1);
  nextCheck(m);
  EXPECT_EQ(engine->lowFrameRate, 1);
  getNotificationCenter()->Reset();
  // The monitor's own window is still full, so a single check after the centre's reset is enough
  // to warn again.
  nextCheck(m);
  EXPECT_EQ(engine->lowFrameRate, 2);
  EXPECT_EQ(engine->badAudio, 0);
  // A reset monitor needs a full window again.
  m.reset();
  getNotificationCenter()->Reset();
  for (int i = 1; i <= 10; ++i) nextCheck(m);
  EXPECT_EQ(engine->lowFrameRate, 2);
  // Resetting the monitor leaves the rates in the shared statistics as they were.
  EXPECT_EQ(getAppStatisticsInstance()->GetMinFps(), 5.0);
}

// Mixes writers, readers and quality checks on shared objects, chiefly to expose data races and
// deadlocks. Thread timing varies, so the final checks use values that do not depend on it.
TEST_F(QualityMonitorTest, ConcurrentFpsSamplesRatesAndChecks) {
  IAppStatistics* s = getAppStatisticsInstance();
  MediaQualityMonitor m(engine);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the switch's input thread
    for (uint64_t i = 1; i <= 2000; ++i) {
      s->AddFpsSample(MS_INVS, FakeClock::now());
      s->AddFpsSample(MS_SCREENCAP, FakeClock::now());
      FakeClock::advance(3);
    }
  });
  threads.emplace_back([&] {  // the output thread with its quality check
    for (int i = 0; i < 2000; ++i) {
      s->AddFpsSample(MS_OUTVS, FakeClock::now());
      m.check();
    }
  });
  threads.emplace_back([&] {  // the facade's caller
    for (int i = 0; i < 2000; ++i) {
      s->SetFps(MS_UE, 15.0, 14.0 + (i % 3));
      s->AddNetworkSample(uint64_t(i) * 50, 1000);
    }
  });
  // This reader has no end of its own, so done must be set before it is joined, or the join would
  // wait forever. The three writers are joined first so that it reads throughout their work.
  threads.emplace_back([&] {
    while (!done) {
      double a = 0, b = 0;
      s->GetFps(MS_OUTVS, a, b);
      s->GetLatency(MS_INVS, a, b);
      (void)s->GetMinFps();
    }
  });
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  done = true;
  threads[3].join();
  double since = 0, last = 0;
  s->GetFps(MS_UE, since, last);
  // The since-start rate is 15.0 in every SetFps call here, unlike the last-second rate, which
  // cycles through 14, 15 and 16.
  EXPECT_EQ(since, 15.0);
  EXPECT_GT(s->getLastBWEstimation(), 0.0);
}

}  // namespace
