/*
 * Checks sample conversion on small hand-made byte buffers, then whole resampling runs on a tone
 * and on malformed input. Test data goes into raw bytes through bytesOf and comes back through
 * valuesOf, so expectations can be written as typed values. A converter is picked from a table by
 * source type plus target type or mixing direction; its length argument carries the capacity in
 * and the bytes written out, so the tests set it again before a call. A resampler needs a
 * successful Init before Resample, which hands back a pointer and a byte count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ResampleConverters.h"
#include "Resampler.h"

namespace {

template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> b(values.size() * sizeof(T));
  std::memcpy(b.data(), values.begin(), b.size());
  return b;
}

// The integer division drops a trailing partial value: 3 bytes of int16_t give one element.
// Copying with memcpy also means p needs no particular alignment.
template <typename T>
std::vector<T> valuesOf(const uint8_t* p, int len) {
  std::vector<T> v(size_t(len) / sizeof(T));
  std::memcpy(v.data(), p, v.size() * sizeof(T));
  return v;
}

TEST(ResampleConverters, SampleTypes) {
  uint8_t out[64];
  int len = sizeof out;
  auto s16 = bytesOf<int16_t>({0x1234, -2});
  // Narrowing to 8 bits keeps the low byte and does not scale: 0x1234 gives 0x34, and -2, which is
  // 0xFFFE, gives 0xFE.
  ASSERT_TRUE(g_resample_type[kSampleS16][kSampleU8](s16.data(), int(s16.size()), out, &len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0xFE);

  auto fl = bytesOf<float>({1.5f, -1.5f, 0.5f});
  len = sizeof out;
  // Values beyond full scale are limited, and the fraction is cut rather than rounded: 0.5 * 32767
  // = 16383.5 becomes 16383.
  ASSERT_TRUE(g_resample_type[kSampleFloat][kSampleS16](fl.data(), int(fl.size()), out, &len));
  EXPECT_EQ(valuesOf<int16_t>(out, len), (std::vector<int16_t>{32767, -32768, 16383}));

  auto u8 = bytesOf<uint8_t>({0, 255, 51});
  len = sizeof out;
  // Unsigned bytes map onto 0 to 1 by dividing by 255, so 51 gives 0.2.
  ASSERT_TRUE(g_resample_type[kSampleU8][kSampleFloat](u8.data(), int(u8.size()), out, &len));
  EXPECT_EQ(valuesOf<float>(out, len), (std::vector<float>{0.0f, 1.0f, 0.2f}));

  // Out-of-range floats are limited rather than overflowing the integer type.
  auto big = bytesOf<float>({2.0f, -1.0f, NAN});
  len = sizeof out;
  ASSERT_TRUE(g_resample_type[kSampleFloat][kSampleS32](big.data(), int(big.size()), out, &len));
  EXPECT_EQ(valuesOf<int32_t>(out, len), (std::vector<int32_t>{INT32_MAX, INT32_MIN, 0}));

  // A trailing partial sample is ignored; output that does not fit is refused.
  len = sizeof out;
  ASSERT_TRUE(g_resample_type[kSampleS16][kSampleS32](s16.data(), 3, out, &len));
  EXPECT_EQ(valuesOf<int32_t>(out, len), (std::vector<int32_t>{0x1234}));
  // Two 16-bit samples widen to 8 bytes, twice the capacity offered here.
  len = 4;
  EXPECT_FALSE(g_resample_type[kSampleS16][kSampleS32](s16.data(), 4, out, &len));
}

TEST(ResampleConverters, Channels) {
  uint8_t out[64];
  int len = sizeof out;
  auto frame = bytesOf<int16_t>({1000, -1001, 7, 9});
  // Index 0 mixes a frame of 2 channels down to its mean, cut toward zero: (1000 - 1001) / 2 =
  // -0.5 gives 0, and (7 + 9) / 2 gives 8.
  ASSERT_TRUE(g_resample_channels[kSampleS16][0](frame.data(), int(frame.size()), out, &len, 2));
  EXPECT_EQ(valuesOf<int16_t>(out, len), (std::vector<int16_t>{0, 8}));

  auto mono = bytesOf<int16_t>({3, -4});
  len = sizeof out;
  ASSERT_TRUE(g_resample_channels[kSampleS16][1](mono.data(), int(mono.size()), out, &len, 3));
  EXPECT_EQ(valuesOf<int16_t>(out, len), (std::vector<int16_t>{3, 3, 3, -4, -4, -4}));
  // Two samples copied to 3 channels need 2 * 3 * 2 = 12 bytes, so a capacity of 11 is one byte
  // short.
  len = 11;
  EXPECT_FALSE(g_resample_channels[kSampleS16][1](mono.data(), int(mono.size()), out, &len, 3));
  len = sizeof out;
  EXPECT_FALSE(g_resample_channels[kSampleS16][0](frame.data(), int(frame.size()), out, &len, 0));
}

// Stereo 44.1 kHz 16-bit: left a 440 Hz tone, right the same at half level.
std::vector<int16_t> stereoTone(int frames) {
  std::vector<int16_t> s(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double v = 12000.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0);
    s[2 * i] = int16_t(v);
    s[2 * i + 1] = int16_t(v / 2);
  }
  return s;
}

TEST(Resampler, StereoToMono16kFollowsTheChannelMean) {
  const std::vector<int16_t> in = stereoTone(1764);  // 7056 bytes, 40 ms
  CResampler r;
  ASSERT_TRUE(r.Init(NewWaveFormat(2, 16, 44100, false), NewWaveFormat(1, 16, 16000, false), 20, 5));
  uint8_t* out = nullptr;
  int outBytes = 0;
  ASSERT_TRUE(r.Resample(reinterpret_cast<const uint8_t*>(in.data()), 7056, &out, &outBytes));
  // 1764 frames at 44.1 kHz last 40 ms, which is 640 samples or 1280 bytes at 16 kHz. The margin
  // allows 32 samples either way.
  EXPECT_NEAR(outBytes, 1280, 64);
  const std::vector<int16_t> got = valuesOf<int16_t>(out, outBytes);

  // The same rate step on the precomputed mean gives the same samples.
  std::vector<int16_t> mean(1764);
  // Truncating toward zero matches the channel converter; another rounding would break the exact
  // comparison below.
  for (int i = 0; i < 1764; ++i) mean[i] = int16_t(std::trunc((in[2 * i] + in[2 * i + 1]) / 2.0));
  CResampler m;
  ASSERT_TRUE(m.Init(NewWaveFormat(1, 16, 44100, false), NewWaveFormat(1, 16, 16000, false), 20, 5));
  ASSERT_TRUE(m.Resample(reinterpret_cast<const uint8_t*>(mean.data()), 3528, &out, &outBytes));
  EXPECT_EQ(valuesOf<int16_t>(out, outBytes), got);
  int peak = 0;
  for (int16_t v : got) peak = std::max(peak, std::abs(int(v)));
  EXPECT_NEAR(peak, 9000, 600);  // mean of full and half level
}

TEST(Resampler, BadInputTouchesNothingPastABuffer) {
  CResampler r;
  uint8_t* out = nullptr;
  int outBytes = -1;
  uint8_t one[2] = {};
  EXPECT_FALSE(r.Resample(one, 2, &out, &outBytes));  // not initialised
  for (auto [ch, bits, rate] : {std::tuple{0, 16, 16000}, {1, 0, 16000}, {1, 16, 0}})
    EXPECT_FALSE(r.Init(NewWaveFormat(2, 16, 44100, false), NewWaveFormat(ch, bits, rate, false), 20, 5));
  EXPECT_FALSE(r.Init(NewWaveFormat(2, 16, 44100, false), NewWaveFormat(6, 16, 16000, false), 20, 5));
  EXPECT_FALSE(r.Init(nullptr, NewWaveFormat(1, 16, 16000, false), 20, 5));

  ASSERT_TRUE(r.Init(NewWaveFormat(2, 16, 44100, false), NewWaveFormat(1, 16, 16000, false), 20, 5));
  EXPECT_FALSE(r.Resample(nullptr, 100, &out, &outBytes));
  EXPECT_FALSE(r.Resample(one, -1, &out, &outBytes));
  // The excess of 4 bytes is one whole stereo 16-bit frame, so the size check cannot pass by
  // dropping a partial frame.
  std::vector<uint8_t> huge(CResampler::kBufferSize + 4);
  EXPECT_FALSE(r.Resample(huge.data(), int(huge.size()), &out, &outBytes));
  // A partial sample frame is ignored, not read past.
  std::vector<uint8_t> odd(7);
  ASSERT_TRUE(r.Resample(odd.data(), int(odd.size()), &out, &outBytes));
  // Seven bytes hold one 4-byte frame and 3 stray bytes; one frame at the higher rate yields at
  // most one 16-bit mono sample.
  EXPECT_LE(outBytes, 2);

  // 8-bit output has no rate step.
  ASSERT_TRUE(r.Init(NewWaveFormat(1, 16, 44100, false), NewWaveFormat(1, 8, 16000, false), 20, 5));
  // Init accepts this pair of formats, so the refusal shows up at the first Resample.
  EXPECT_FALSE(r.Resample(one, 2, &out, &outBytes));
}

TEST(Resampler, EightBitMonoInputUpmixes) {
  CResampler r;
  ASSERT_TRUE(r.Init(NewWaveFormat(1, 8, 16000, false), NewWaveFormat(2, 16, 16000, false), 20, 5));
  std::vector<uint8_t> in(320, 200);
  uint8_t* out = nullptr;
  int outBytes = 0;
  ASSERT_TRUE(r.Resample(in.data(), int(in.size()), &out, &outBytes));
  // The rate is unchanged, so 320 one-byte samples become 320 frames of two 16-bit channels, 4
  // bytes apiece.
  EXPECT_EQ(outBytes, 320 * 4);
}

}  // namespace
