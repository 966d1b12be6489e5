// Letterbox geometry and placement, the plain copy of equal sizes and refused arguments.
#include "utils/smart_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<unsigned char> RandomPicture(unsigned w, unsigned h, unsigned ch, unsigned seed) {
  std::mt19937 rng(seed);
  // The distribution draws int because the standard does not allow character types for it, hence
  // the cast below.
  std::uniform_int_distribution<int> byte(1, 255);  // never 0, so bars stand out
  std::vector<unsigned char> p(size_t(w) * h * ch);
  for (auto& b : p) b = static_cast<unsigned char>(byte(rng));
  return p;
}

// Checks rows r0 up to but not including r1, so an empty range counts as zero.
bool RowsAreZero(const std::vector<unsigned char>& img, unsigned w, unsigned ch, unsigned r0, unsigned r1) {
  for (size_t i = size_t(r0) * w * ch; i < size_t(r1) * w * ch; ++i)
    if (img[i]) return false;
  return true;
}

}  // namespace

TEST(SmartResize, CorrectForAR) {
  struct Case {
    unsigned sw, sh, dw, dh, w, h, left, top;
  } const cases[] = {
      {1280, 720, 640, 480, 640, 360, 0, 60},     // wider source: bars top and bottom
      {640, 480, 1280, 720, 960, 720, 160, 0},    // taller source: bars left and right
      {640, 480, 320, 240, 320, 240, 0, 0},       // equal ratios
      {1920, 1080, 640, 360, 640, 360, 0, 0},
      {0, 480, 320, 240, 0, 0, 0, 0},             // no area: empty rectangle
      {640, 0, 320, 240, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    // None of the cases expects 99, so an output left unwritten shows up, above all where a source
    // without area must give four zeros.
    unsigned w = 99, h = 99, left = 99, top = 99;
    // The smaller of the two scales wins. For 1280x720 into 640x480 these are 0.5 and 0.667, so
    // the picture is 640x360 and the bars are (480 - 360) / 2 = 60 rows each. For 640x480 into
    // 1280x720 the scale is 1.5, which gives 960x720 and bars of 160 columns.
    vmo::SmartResize::CorrectForAR(c.sw, c.sh, c.dw, c.dh, w, h, left, top);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
  }
}

TEST(SmartResize, WiderSourceGetsBarsTopAndBottom) {
  const unsigned sw = 1280, sh = 720, dw = 640, dh = 480;
  auto src = RandomPicture(sw, sh, 3, 1);
  // The filler is not zero, so bars that read as zero must have been written by Resize.
  std::vector<unsigned char> dst(size_t(dw) * dh * 3, 0xEE);
  vmo::SmartResize r;
  ASSERT_TRUE(r.Resize(src.data(), sw, sh, dst.data(), dw, dh, 3));
  EXPECT_TRUE(RowsAreZero(dst, dw, 3, 0, 60));
  EXPECT_TRUE(RowsAreZero(dst, dw, 3, 420, 480));
  auto px = [](const std::vector<unsigned char>& img, unsigned w, unsigned row, unsigned col) {
    const unsigned char* p = &img[(size_t(row) * w + col) * 3];
    return std::vector<unsigned char>(p, p + 3);
  };
  EXPECT_EQ(px(dst, dw, 60, 0), px(src, sw, 0, 0));
  // Taking off the 60 bar rows leaves picture pixel (1, 1), which at half size comes from source
  // pixel (2, 2). The match is exact because a source pixel is picked and not blended with its
  // neighbours.
  EXPECT_EQ(px(dst, dw, 61, 1), px(src, sw, 2, 2));
  // The last picture row is 419 - 60 = 359, so the source row is 718, and column 639 comes from
  // 1278.
  EXPECT_EQ(px(dst, dw, 419, 639), px(src, sw, 718, 1278));
}

TEST(SmartResize, TallerSourceGetsBarsLeftAndRightAndFourthByteCleared) {
  const unsigned sw = 640, sh = 480, dw = 1280, dh = 720, ch = 4;
  auto src = RandomPicture(sw, sh, ch, 2);
  std::vector<unsigned char> dst(size_t(dw) * dh * ch, 0xEE);
  vmo::SmartResize r;
  ASSERT_TRUE(r.Resize(src.data(), sw, sh, dst.data(), dw, dh, ch));
  for (unsigned row = 0; row < dh; ++row) {
    const unsigned char* line = &dst[size_t(row) * dw * ch];
    for (unsigned col = 0; col < dw; ++col) {
      const unsigned char* p = line + col * ch;
      // The picture is 960 columns wide and starts at 160, so the right bar begins at 1120.
      const bool bar = col < 160 || col >= 1120;
      if (bar) {
        ASSERT_TRUE(!p[0] && !p[1] && !p[2] && !p[3]) << row << "," << col;
      } else {
        // Picture pixel: source pixel floor(i / 1.5), three bytes copied, the fourth stays cleared.
        const size_t sr = size_t(std::floor(row * (1.0 / 1.5))), sc = size_t(std::floor((col - 160) * (1.0 / 1.5)));
        // Column 164 is picture column 4, and 4 / 1.5 = 2.67 gives source column 2.
        const unsigned char* s = &src[(sr * sw + sc) * ch];
        ASSERT_EQ(p[0], s[0]) << row << "," << col;
        ASSERT_EQ(p[2], s[2]);
        ASSERT_EQ(p[3], 0);
      }
    }
  }
}

// Equal sizes take another path than the letterbox: here the fourth byte is copied too and not
// cleared. The source has no zero bytes and the target starts as zeros, so a skipped byte would
// show.
TEST(SmartResize, EqualSizesCopyEveryByte) {
  for (unsigned ch : {3u, 4u}) {
    auto src = RandomPicture(33, 7, ch, 3);
    std::vector<unsigned char> dst(src.size(), 0);
    vmo::SmartResize r;
    ASSERT_TRUE(r.Resize(src.data(), 33, 7, dst.data(), 33, 7, ch));
    EXPECT_EQ(dst, src);
  }
}

TEST(SmartResize, RefusedArgumentsWriteNothing) {
  auto src = RandomPicture(8, 8, 4, 4);
  // Sized for a 4x4 target with 5 channels, the largest count tried, so a call accepted by mistake
  // would still write inside the buffer and be noticed.
  std::vector<unsigned char> dst(4 * 4 * 5, 0xEE);
  vmo::SmartResize r;
  struct Case {
    const unsigned char* src;
    unsigned char* dst;
    unsigned sw, sh, ch;
  } const cases[] = {
      {src.data(), dst.data(), 8, 8, 5},  {src.data(), dst.data(), 8, 8, 1}, {nullptr, dst.data(), 8, 8, 3},
      {src.data(), nullptr, 8, 8, 3},     {src.data(), dst.data(), 0, 8, 3}, {src.data(), dst.data(), 8, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(r.Resize(c.src, c.sw, c.sh, c.dst, 4, 4, c.ch));
    // The whole target is checked after each case, so a stray write is caught at the call that
    // made it.
    for (unsigned char b : dst) ASSERT_EQ(b, 0xEE);
  }
}

TEST(SmartResize, ZeroClearsWidthHeightChannels) {
  // One byte more than the 3 * 2 * 4 = 24 to be cleared; it must keep its filler and so shows a
  // write past the end.
  std::vector<unsigned char> buf(3 * 2 * 4 + 1, 0xEE);
  vmo::SmartResize::Zero(buf.data(), 3, 2, 4);
  for (size_t i = 0; i + 1 < buf.size(); ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf.back(), 0xEE);
}
