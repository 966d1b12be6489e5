/*
 * Pins the exact numbers, record layout and refusals of the wave-format helpers and of the audio
 * frame's trimming. Most cases build a record with NewWaveFormat and pass it to the setters,
 * copiers, converters or the frame. A 16 kHz mono 16-bit record, 32000 bytes per second, is the
 * yardstick for the time arithmetic. Refusals show up as an empty pointer, false, an all-ones
 * number or an unchanged object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "QDWaveFormat.h"
#include "audioFrame.h"

namespace {

// The conversions report refusal in-band: all ones in 32 bits for sample counts, all ones in 64
// bits for times.
constexpr uint32_t kAll32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kAll64 = std::numeric_limits<uint64_t>::max();

TEST(WaveFormat, NewRecordComputesDerivedFields) {
  SpWaveFormat f = NewWaveFormat(2, 16, 44100, false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->wFormatTag, 1);
  // 2 channels of 16 bits give 4 bytes a block, and 44100 blocks a second give 176400 bytes.
  EXPECT_EQ(f->nBlockAlign, 4);
  EXPECT_EQ(f->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f->cbSize, 0);
  EXPECT_EQ(NewWaveFormat(1, 16, 16000, true)->wFormatTag, 0);

  const auto bytes = reinterpret_cast<const uint8_t*>(f.get());
  uint32_t rate;
  // Reading the raw bytes checks that the rate lies at offset 4, which access by field name could
  // not show.
  std::memcpy(&rate, bytes + 4, 4);
  EXPECT_EQ(rate, 44100u);

  SetWaveFormatFreq(f, 48000);
  EXPECT_EQ(f->nAvgBytesPerSec, 192000u);
  SetWaveFormatChannels(f, 1);
  EXPECT_EQ(f->nBlockAlign, 2);
  EXPECT_FALSE(NewWaveFormat(-1));
  EXPECT_FALSE(NewWaveFormat(70000));
}

TEST(WaveFormat, CopiesAndTags) {
  SpWaveFormat ext = NewWaveFormat(22);
  ext->cbSize = 22;
  SetWaveFormatChannels(ext, 2);
  SetWaveFormatbps(ext, 16);
  SetWaveFormatFreq(ext, 44100);
  SetWaveFormatTag(ext, 3);
  EXPECT_EQ(ext->wFormatTag, 0xFFFE);
  uint32_t mask;
  std::memcpy(&mask, reinterpret_cast<uint8_t*>(ext.get()) + 20, 4);
  // Offset 20 is the 18-byte base record plus 2 bytes; mask 3 sets one speaker bit for each of the
  // two channels.
  EXPECT_EQ(mask, 3u);

  SpWaveFormat dup = DupWaveFormatEx(ext);
  EXPECT_EQ(std::memcmp(dup.get(), ext.get(), 18 + 22), 0);
  QDWAVEFORMAT* raw = DupWaveFormatEx(ext.get());
  EXPECT_EQ(std::memcmp(raw, ext.get(), 18 + 22), 0);
  std::free(raw);
  // The target has no room for the 22 extra bytes, so the copy is refused; the duplicate has the
  // same room and is accepted.
  EXPECT_FALSE(CopyWaveFormatEx(NewWaveFormat(0).get(), ext.get()));
  EXPECT_TRUE(CopyWaveFormatEx(dup.get(), ext.get()));

  // Too few extra bytes for the extensible form: nothing changes.
  SpWaveFormat small = NewWaveFormat(2, 16, 44100, false);
  SetWaveFormatTag(small, 3);
  EXPECT_EQ(small->wFormatTag, 1);

  AudioStreamBasicDescription d;
  d.mSampleRate = 44100.7;
  d.mChannelsPerFrame = 2;
  d.mBitsPerChannel = 16;
  SpWaveFormat ca = CoreAudioWaveFormatToSpWaveFormat(d);
  // The fractional rate 44100.7 is truncated, not rounded to 44101.
  EXPECT_EQ(ca->nSamplesPerSec, 44100u);
  EXPECT_EQ(ca->wFormatTag, 0);
  EXPECT_EQ(WaveFormatToString(ca), "");
}

TEST(WaveFormat, TimeConversions) {
  SpWaveFormat mono16k = NewWaveFormat(1, 16, 16000, false);
  // "Samples" here are bytes: 20 ms at 32000 bytes per second is 640.
  EXPECT_EQ(MSToSamples(20, mono16k), 640u);
  EXPECT_EQ(SamplesToMS(640, mono16k), 20u);
  EXPECT_EQ(SamplesTohNS(640, mono16k), 200000u);
  EXPECT_EQ(hNSToSamples(200000, mono16k), 640u);

  EXPECT_EQ(MSToSamples(20, NewWaveFormat(1, 16, 16000, true)), kAll32);
  // Records without channels, bits or rate are refused, never divided by.
  for (auto f : {NewWaveFormat(0, 16, 16000, false), NewWaveFormat(1, 0, 16000, false),
                 NewWaveFormat(1, 16, 0, false), SpWaveFormat()}) {
    EXPECT_EQ(MSToSamples(20, f), kAll32);
    EXPECT_EQ(hNSToSamples(20, f), kAll32);
    EXPECT_EQ(SamplesToMS(640, f), kAll64);
    EXPECT_EQ(SamplesTohNS(640, f), kAll64);
  }
  SpWaveFormat badAlign = NewWaveFormat(1, 16, 16000, false);
  // One 16-bit channel needs a block of 2 bytes, so 3 contradicts the other fields.
  badAlign->nBlockAlign = 3;
  EXPECT_EQ(SamplesToMS(640, badAlign), kAll64);
}

TEST(AudioFrame, DropBegin) {
  SpWaveFormat mono16k = NewWaveFormat(1, 16, 16000, false);
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i);
  audioFrame f(1000000, bytes, 64);
  EXPECT_EQ(f.ts_ms(), 100u);
  f.DropBeginMs(1, mono16k);  // 32 bytes
  EXPECT_EQ(f.length, 32u);
  EXPECT_EQ(f.data[0], 32);
  // Time moves on by the dropped 1 ms, which is 10000 units of 100 ns.
  EXPECT_EQ(f.timestamp, 1010000u);

  f.DropBeginMs(1, NewWaveFormat(1, 16, 16000, true));  // refused record: nothing dropped
  EXPECT_EQ(f.length, 32u);
  EXPECT_EQ(f.timestamp, 1010000u);

  f.DropBeginHNS(50000, mono16k);  // 5 ms, more than the frame holds
  EXPECT_EQ(f.length, 0u);
  // The time advances by the full 50000 requested, although only 32 bytes, 1 ms, were left.
  EXPECT_EQ(f.timestamp, 1060000u);

  audioFrame silent(0, 8);
  for (uint32_t i = 0; i < silent.length; ++i) EXPECT_EQ(silent.data[i], 0);
}

}  // namespace
