/*
 * Tests the mixer with short hand-made frames. Each test adds streams, writes frames to them by
 * index and reads the mix through ReadOutput; stream 0 is the base that sets when output appears.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioMixer.h"

namespace {

// Returns a raw pointer because a successful Write takes the frame over; after a refused one the
// caller must delete it.
audioFrame* frameOf(std::vector<int16_t> samples, uint64_t ts = 0) {
  return new audioFrame(ts, reinterpret_cast<const uint8_t*>(samples.data()), uint32_t(samples.size() * 2));
}

std::vector<int16_t> samplesOf(const audioFrame& f) {
  std::vector<int16_t> v(f.length / 2);
  std::memcpy(v.data(), f.data.get(), v.size() * 2);
  return v;
}

TEST(AudioMixer, OneStreamPassesThrough) {
  CAudioMixer m;
  m.SetFormat(NewWaveFormat(1, 16, 16000, false));
  const int s = m.AddStream();
  EXPECT_EQ(s, 0);
  ASSERT_TRUE(m.Write(s, frameOf({1, 2, 3}, 77)));
  CAudioMixer::FrameList out;
  m.ReadOutput(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->timestamp, 77u);
  EXPECT_EQ(samplesOf(*out.front()), (std::vector<int16_t>{1, 2, 3}));
  // The first read took the frame out, so a second finds nothing.
  CAudioMixer::FrameList again;
  m.ReadOutput(again);
  EXPECT_TRUE(again.empty());
}

TEST(AudioMixer, TwoStreamsAverage) {
  CAudioMixer m;
  m.AddStream();
  m.AddStream();
  // Nothing is mixed while the base stream is empty.
  ASSERT_TRUE(m.Write(1, frameOf({300, 400, 500, -7})));
  CAudioMixer::FrameList out;
  m.ReadOutput(out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(m.Write(0, frameOf({100, 200, 300, 0})));
  m.ReadOutput(out);
  ASSERT_EQ(out.size(), 1u);
  // The average rounds toward zero: (-7 + 0) / 2 gives -3, not -4.
  EXPECT_EQ(samplesOf(*out.front()), (std::vector<int16_t>{200, 300, 400, -3}));
}

TEST(AudioMixer, ShorterFrameContributesOnlyItsSamples) {
  CAudioMixer m;
  m.AddStream();
  m.AddStream();
  ASSERT_TRUE(m.Write(1, frameOf({300})));
  ASSERT_TRUE(m.Write(0, frameOf({100, 200, 300})));
  CAudioMixer::FrameList out;
  m.ReadOutput(out);
  ASSERT_EQ(out.size(), 1u);
  // Only the first sample has two sources, (100 + 300) / 2 = 200; the others pass unhalved.
  EXPECT_EQ(samplesOf(*out.front()), (std::vector<int16_t>{200, 200, 300}));
}

TEST(AudioMixer, StreamIndexes) {
  CAudioMixer m;
  audioFrame* f = frameOf({1});
  EXPECT_FALSE(m.Write(0, f));  // stays the caller's
  delete f;
  EXPECT_FALSE(m.DeleteStream(0));
  m.AddStream();
  m.AddStream();
  EXPECT_FALSE(m.DeleteStream(2));
  EXPECT_FALSE(m.DeleteStream(-1));
  EXPECT_TRUE(m.DeleteStream(0));
  // One stream of two was left, so the new one gets index 1.
  EXPECT_EQ(m.AddStream(), 1);
  EXPECT_TRUE(m.DeleteAllStreams());
  EXPECT_EQ(m.AddStream(), 0);
  EXPECT_TRUE(m.Flush(0) && m.FlushAll() && m.mixData() && m.WriteSilence(0, 10));
}

}  // namespace
