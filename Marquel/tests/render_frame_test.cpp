/*
 * Checks the plane layout of render frames and the resamplers that lower a frame rate. A frame
 * keeps its planes in one buffer, and a size or type it cannot use leaves it without one. The
 * resamplers take pointers to the caller's frames, choose or repeat them by input index, and give
 * them new indices from 0 and matching time stamps through read(). The feed helper joins both
 * steps and copies the results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "DynVideoFrameResampler.h"
#include "QdRenderFrame.h"
#include "VideoFrameResampler.h"

namespace {

TEST(QdRenderFrame, PlaneLayoutsOfTheThreeTypes) {
  // 33 x 17 is 561 pixels, so halves and quarters round down: the chroma stride is 16 and a chroma
  // plane has 140 bytes.
  for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{33, 17}}) {
    const size_t px = size_t(w) * size_t(h);
    QdRenderFrame rgb(w, h, QdRenderFrame::RGB32);
    ASSERT_NE(rgb.buffer, nullptr);
    // Three bytes of colour per pixel come first and one byte of alpha follows as a separate
    // plane, hence 4 * px but a stride of 3 * w.
    EXPECT_EQ(rgb.length, 4 * px);
    EXPECT_EQ(rgb.plane0, rgb.buffer);
    EXPECT_EQ(rgb.stride0, 3 * w);
    EXPECT_EQ(rgb.alphaPlane, rgb.buffer + 3 * px);
    EXPECT_EQ(rgb.alphaStride, w);
    EXPECT_EQ(rgb.plane1, nullptr);
    EXPECT_EQ(rgb.planeSize(0), int(px));
    EXPECT_EQ(rgb.planeSize(3), 0);

    QdRenderFrame yuv(w, h, QdRenderFrame::YUV420);
    EXPECT_EQ(yuv.length, 3 * px);
    EXPECT_EQ(yuv.plane0, yuv.buffer);
    EXPECT_EQ(yuv.stride0, w);
    EXPECT_EQ(yuv.plane1, yuv.buffer + px);
    EXPECT_EQ(yuv.plane2, yuv.plane1 + px / 4);
    EXPECT_EQ(yuv.stride1, w / 2);
    EXPECT_EQ(yuv.stride2, w / 2);
    EXPECT_EQ(yuv.alphaPlane, nullptr);
    EXPECT_EQ(yuv.planeSize(0), int(px));
    EXPECT_EQ(yuv.planeSize(2), int(px / 4));
    EXPECT_EQ(yuv.planeSize(3), 0);

    QdRenderFrame alpha(w, h, QdRenderFrame::ALPHA);
    EXPECT_EQ(alpha.length, px);
    EXPECT_EQ(alpha.alphaPlane, alpha.buffer);
    EXPECT_EQ(alpha.plane0, nullptr);
    EXPECT_EQ(alpha.planeSize(0), 0);
  }
}

// 70000 x 70000 is 4.9 billion pixels, more than 32 bits hold, and the last case times 3 passes
// the signed 64-bit range, so sizes must be checked before they are multiplied or narrowed.
TEST(QdRenderFrame, UnusableSizesAndTypesAllocateNothing) {
  const struct {
    int w, h, type;
  } cases[] = {{64, 48, 7}, {70000, 70000, QdRenderFrame::RGB32}, {-4, 8, QdRenderFrame::ALPHA},
               {0, 8, QdRenderFrame::YUV420}, {2147483647, 2147483647, QdRenderFrame::YUV420}};
  for (const auto& c : cases) {
    QdRenderFrame f(c.w, c.h, c.type);
    EXPECT_EQ(f.buffer, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(f.plane0, nullptr);
    EXPECT_EQ(f.alphaPlane, nullptr);
    EXPECT_EQ(f.length, 0u);
    EXPECT_FALSE(f.alloc(c.w, c.h, c.type, nullptr));
  }
  QdRenderFrame f(2, 2, QdRenderFrame::ALPHA);
  const uint8_t src[4] = {1, 2, 3, 4};
  ASSERT_TRUE(f.alloc(2, 2, QdRenderFrame::ALPHA, src));
  EXPECT_EQ(std::memcmp(f.buffer, src, 4), 0);
}

TEST(QdRenderFrame, SetAlphaNeedsTheSizeAndAnAlphaPlane) {
  QdRenderFrame f(4, 2, QdRenderFrame::RGB32);
  std::memset(f.buffer, 0, f.length);
  const std::vector<uint8_t> a(8, 0xAB), big(12, 0xCD);
  // Both shapes have 12 bytes and match the frame in one dimension only; the alpha plane must stay
  // untouched.
  EXPECT_FALSE(f.setAlpha(big.data(), 4, 3));
  EXPECT_FALSE(f.setAlpha(big.data(), 6, 2));
  EXPECT_EQ(f.alphaPlane[0], 0);
  ASSERT_TRUE(f.setAlpha(a.data(), 4, 2));
  EXPECT_EQ(std::memcmp(f.alphaPlane, a.data(), 8), 0);
  QdRenderFrame yuv(4, 2, QdRenderFrame::YUV420);
  EXPECT_FALSE(yuv.setAlpha(a.data(), 4, 2));
}

// Feeds (time stamp, index) pairs and collects the (time stamp, index, frame) outputs.
struct Out {
  int64_t ts, idx;
  const QdRenderFrame* frame;
};
template <typename R>
std::vector<Out> feed(R& r, std::deque<QdRenderFrame>& frames, const std::vector<std::pair<int64_t, int64_t>>& in) {
  std::vector<Out> out;
  for (size_t i = 0; i < in.size(); ++i) {
    frames[i].timeStamp = in[i].first;
    frames[i].index = in[i].second;
    // The loop below reads until nothing is left, since one input can give several outputs. Values
    // are copied at once because outputs may share a frame whose time stamp and index are
    // rewritten for each.
    EXPECT_TRUE(r.resample(&frames[i]));
    while (QdRenderFrame* f = r.read()) out.push_back({f->timeStamp, f->index, f});
  }
  return out;
}

// A deque keeps its elements in place while it grows at the end, so frames need not be copied or
// moved.
std::deque<QdRenderFrame> makeFrames(size_t n) {
  std::deque<QdRenderFrame> v;
  for (size_t i = 0; i < n; ++i) v.emplace_back(2, 2, QdRenderFrame::ALPHA);
  return v;
}

TEST(VideoFrameResampler, HalvesThirtyToFifteen) {
  VideoFrameResampler r(30, 15);
  auto frames = makeFrames(8);
  std::vector<std::pair<int64_t, int64_t>> in;
  for (int i = 1; i <= 8; ++i) in.push_back({i * 33, i});
  const auto out = feed(r, frames, in);
  ASSERT_EQ(out.size(), 4u);
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].idx, int64_t(k));
    EXPECT_EQ(out[k].frame, &frames[2 * k]);  // input indices 1, 3, 5, 7
    EXPECT_EQ(out[k].ts, int64_t(2 * k + 1) * 33);
  }
}

TEST(VideoFrameResampler, SkippedIndicesAreInterpolatedAndEqualRatesPassAll) {
  VideoFrameResampler r(30, 30);
  auto frames = makeFrames(3);
  // Index 1 to 4 spans 90 time units, 30 per step, so the missing indices 2 and 3 become 130 and
  // 160 and reuse the frame of index 4.
  const auto out = feed(r, frames, {{100, 1}, {190, 4}, {190, 4}});  // the repeat adds nothing
  ASSERT_EQ(out.size(), 4u);
  const int64_t ts[] = {100, 130, 160, 190};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(out[k].ts, ts[k]);
    EXPECT_EQ(out[k].idx, int64_t(k));
  }
  EXPECT_EQ(out[1].frame, &frames[1]);
  EXPECT_EQ(out[3].frame, &frames[1]);

  // The output rate must lie between 1 and the input rate.
  VideoFrameResampler bad(15, 30);
  EXPECT_FALSE(bad.resample(&frames[0]));
  VideoFrameResampler zero(30, 0);
  EXPECT_FALSE(zero.resample(&frames[0]));
  EXPECT_EQ(zero.read(), nullptr);
}

TEST(DynVideoFrameResampler, RateChangesKeepCountingIndices) {
  DynVideoFrameResampler r(30, 30);
  auto frames = makeFrames(10);
  auto more = makeFrames(4);
  auto out = feed(r, frames, {{33, 1}, {66, 2}, {99, 3}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].idx, 2);
  EXPECT_FALSE(r.setOutputRate(0));
  EXPECT_FALSE(r.setOutputRate(31));
  EXPECT_EQ(r.getOutputRate(), 30);
  // The new rate applies to the inputs that follow, and the output index goes on from 2 to 3
  // instead of restarting.
  ASSERT_TRUE(r.setOutputRate(15));
  EXPECT_EQ(r.getOutputRate(), 15);
  out = feed(r, more, {{132, 4}, {165, 5}, {198, 6}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].idx, 3);
  EXPECT_EQ(out[1].idx, 4);
}

}  // namespace
