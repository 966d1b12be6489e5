/*
 * Tests how the bitrate control turns queue length, bandwidth and waiting time into a new bitrate.
 * Time comes from FakeClock, so intervals of many seconds pass at once. The fixture's run helper
 * moves the clock on by a second, builds a Queue and calls Run, whose result is the new rate or -1
 * for no decision. The last control test calls the single steps directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <vector>

#include "BitrateControl.h"
#include "EncoderSettings.h"
#include "FakeClock.h"
#include "simpleBuff.h"

namespace {

// A send queue of about `kbits` kilobits in video frames of 1250 bytes (10 kbit), each opening
// with an access unit delimiter, the first sent `waitedMs` ago.
class Queue {
public:
  // 100 kbit makes ten frames, and 0 an empty list. The list holds plain pointers into owned_, so
  // it is usable only while the Queue lives.
  Queue(unsigned kbits, int64_t waitedMs = 100) {
    const std::vector<uint8_t> frame(1250, 0x09);
    for (unsigned k = 0; k < kbits; k += 10) {
      owned_.push_back(std::make_unique<simpleBuff>(frame.data(), uint32_t(frame.size()), 0));
      owned_.back()->basets = int64_t(FakeClock::now()) - waitedMs;
      list.push_back(owned_.back().get());
    }
  }
  std::list<simpleBuff*> list;

private:
  std::vector<std::unique_ptr<simpleBuff>> owned_;
};

class BitrateControlTest : public testing::Test {
protected:
  void SetUp() override {
    // Starts the process-wide run clock, whichever test comes first.
    BitrateControl primer;
    Queue q(0);
    primer.Run(q.list, 1000, 700);
  }
  // One run, a run interval after the previous one.
  int run(BitrateControl& bc, unsigned kbits, float bandwidth, int bitrate) {
    // Without this step Run would still be inside the shared interval and return -1.
    FakeClock::advance(1000);
    Queue q(kbits);
    return bc.Run(q.list, bandwidth, bitrate);
  }
  // Built before SetUp runs, so the primer already reads the fake time.
  FakeClock clock;
};

TEST_F(BitrateControlTest, ShortQueueRaisesTheBitrateWithinLimits) {
  const struct {
    // Below 400 the step is 50 (350 to 400), otherwise 100 (600 to 700); 1000 is the ceiling and
    // stays.
    int from, to;
  } cases[] = {{600, 700}, {350, 400}, {1000, 1000}};
  for (const auto& c : cases) {
    BitrateControl bc;
    EXPECT_EQ(run(bc, 100, 5000, c.from), c.to) << c.from;
    EXPECT_EQ(bc.currentAction(), BitrateControl::UP);
    EXPECT_EQ(bc.lastStep(), c.from < 400 ? 50 : 100);
  }
}

TEST_F(BitrateControlTest, RunsWithinTheIntervalDecideNothing) {
  BitrateControl a, b;
  EXPECT_EQ(run(a, 100, 5000, 600), 700);
  FakeClock::advance(500);
  Queue q(100);
  // Only 500 ms have passed since the run of a, so b has to wait although it never ran.
  EXPECT_EQ(b.Run(q.list, 5000, 600), -1);  // the interval is shared by every instance
}

TEST_F(BitrateControlTest, LongQueueWithLowBandwidthDropsThenKeeps) {
  BitrateControl bc;
  // A DROP goes straight to the measured bandwidth, 300, instead of one step down.
  EXPECT_EQ(run(bc, 600, 300, 700), 300);
  EXPECT_EQ(bc.printNetStat(), "NetStat_HLM");
  EXPECT_EQ(bc.currentAction(), BitrateControl::DROP);
  EXPECT_EQ(bc.decisionText(), "DROP_300");
  EXPECT_EQ(run(bc, 600, 300, 700), 700);  // a second DROP in a row is a KEEP
  EXPECT_EQ(bc.currentAction(), BitrateControl::KEEP);
  EXPECT_EQ(bc.decisionText(), "KEEP1_700");
  // After a DROP an UP waits 20 s from the last decision.
  EXPECT_EQ(run(bc, 100, 5000, 300), -1);
  FakeClock::advance(20000);
  // The 20 s plus the second added by run exceed the wait, and 300 rises by the small step.
  EXPECT_EQ(run(bc, 100, 5000, 300), 350);
}

TEST_F(BitrateControlTest, LongQueueWithHighBandwidthStepsDown) {
  BitrateControl bc;
  EXPECT_EQ(run(bc, 600, 900, 700), 600);
  EXPECT_EQ(bc.printNetStat(), "NetStat_HHM");
  EXPECT_EQ(bc.currentAction(), BitrateControl::DOWN);
  // The queue shrinks (550 < 600 kbit): DOWN keeps the rate.
  EXPECT_EQ(run(bc, 550, 900, 600), 600);
  EXPECT_EQ(bc.currentAction(), BitrateControl::DOWN);
  BitrateControl low;
  EXPECT_EQ(run(low, 600, 900, 220), 200);  // 170 limited to the minimum
}

TEST_F(BitrateControlTest, UpWithinTenSecondsOfAnUpWaits) {
  BitrateControl bc;
  EXPECT_EQ(run(bc, 100, 5000, 600), 700);
  EXPECT_EQ(run(bc, 100, 5000, 700), -1);
  EXPECT_EQ(bc.decisionText(), "KEEP2__700");
  FakeClock::advance(10000);
  EXPECT_EQ(run(bc, 100, 5000, 700), 800);
}

TEST_F(BitrateControlTest, UnusableBitrateOrBandwidthDecidesNothing) {
  const struct {
    float bandwidth;
    // Besides zero and negative rates: a NaN, and bandwidths beyond the 32-bit integer range on
    // both sides.
    int bitrate;
  } cases[] = {{500, 0}, {500, -100}, {std::nanf(""), 700}, {3e9f, 700}, {-3e9f, 700}};
  for (const auto& c : cases) {
    BitrateControl bc;
    EXPECT_EQ(run(bc, 100, c.bandwidth, c.bitrate), -1) << c.bandwidth << " " << c.bitrate;
    EXPECT_EQ(bc.CalculateNewBitrate(c.bandwidth, c.bitrate), -1);
  }
  BitrateControl bc;
  bc.UpdateNetworkState(500, 0);
  EXPECT_EQ(bc.netState(), 0);
}

TEST_F(BitrateControlTest, StepsReadFramesSizesAndLatency) {
  BitrateControl bc;
  EXPECT_EQ(bc.currentAction(), BitrateControl::KEEP);
  EXPECT_EQ(bc.latency(), 0);
  // The low five bits of the first byte are the H.264 NAL type: 0x09 and 0x29 both give 9, a
  // delimiter, while 0x65 gives 5, a slice. Hence two frames.
  const uint8_t aud[] = {0x09, 0xF0}, aud2[] = {0x29, 0}, slice[] = {0x65, 0};
  simpleBuff a(aud, 2, 40), b(aud2, 2), c(slice, 2), empty, noData(nullptr, 0);
  a.basets = int64_t(FakeClock::now()) - 100;
  std::vector<uint8_t> big(250000, 0);
  simpleBuff d(big.data(), uint32_t(big.size()));
  // The empty buffers and the null pointer must be passed over, not read.
  std::list<simpleBuff*> list = {&a, &empty, &b, &noData, &c, nullptr, &d};
  bc.UpdateVidFrameAndSize(list);
  EXPECT_EQ(bc.frames(), 2);
  // 2 + 2 + 2 + 250000 bytes are 2000048 bits, cut to whole kilobits.
  EXPECT_EQ(bc.kbits(), 2000u);  // 250,006 bytes
  bc.UpdateLatency(list);
  // 100 ms since basets, less the buffer's own ts of 40.
  EXPECT_EQ(bc.latency(), 60);
  a.basets = std::numeric_limits<int64_t>::min() / 2;  // a wild stamp: limited, not wrapped
  bc.UpdateLatency(list);
  EXPECT_EQ(bc.latency(), std::numeric_limits<int32_t>::max());
  std::list<simpleBuff*> none;
  bc.UpdateVidFrameAndSize(none);
  bc.UpdateLatency(none);
  EXPECT_EQ(bc.frames(), 0);
  EXPECT_EQ(bc.kbits(), 0u);
  EXPECT_EQ(bc.latency(), 0);
  bc.UpdateNetworkState(1000, 900);
  EXPECT_EQ(bc.printNetStat(), "NetStat_LHH");
}

TEST(EncoderSettings, Defaults) {
  CEncoderSettings s;
  // A value other than the default, to show that loadDefaults overwrites it.
  s.bitrate = 5;
  s.loadDefaults();
  EXPECT_EQ(s.bitrate, 1000);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.keyFrameIntervalSec, 2);
}

}  // namespace
