// Video frame: golden bytes of every converter, scaling and fitting, mirroring, colour adjustment
// and BMP loading, including hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zorvid/video_frame.h"

namespace fs = std::filesystem;
using Zorvid::Fraction;
using Zorvid::VideoFormat;
using Zorvid::VideoFrame;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a 24-bit frame from rows of pixels given as their three bytes in memory order.
VideoFrame makeFrame(uint32_t fourcc, const std::vector<std::vector<std::array<uint8_t, 3>>>& rows) {
  // The first row sets the width, so there must be at least one row and none may be longer than
  // the first, or the copy below would run past its line.
  VideoFrame f(VideoFormat(fourcc, int32_t(rows[0].size()), int32_t(rows.size()), {Fraction(30, 1)}));
  // Each row is addressed through line(), which allows for padding: three pixels fill 9 bytes of a
  // 12-byte line.
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) std::memcpy(f.line(0, y) + 3 * x, rows[y][x].data(), 3);
  return f;
}

// Red, green, blue, white / two greys and mixed colours, bytes in memory order.
const std::vector<std::vector<std::array<uint8_t, 3>>> kTiny{
    {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}},
    {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {128, 128, 128}},
};

// One expected conversion of the small picture above. Source and target are format names, looked
// up when the test runs.
struct Golden {
  const char* from;
  const char* to;
  // The whole buffer, padding included. The BGR24 pixel 10, 20, 30 becomes RGB16 as 10 >> 3 = 1 in
  // the top five bits, 20 >> 2 = 5 in the middle six and 30 >> 3 = 3 at the bottom: 0x08A3, stored
  // low byte first as 163, 8.
  Bytes bytes;
};

// Independently computed: the RGB family by its byte layouts, YUV as BT.601 studio range from
// each pixel's real red, green and blue (red is byte 2 of "BGR24", byte 0 of "RGB24").
const Golden kGolden[] = {
      {"BGR24", "RGB32", {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 30, 20, 10, 255, 50, 100, 200, 255, 0, 0, 0, 255, 128, 128, 128}},
      {"BGR24", "RGB24", {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 30, 20, 10, 50, 100, 200, 0, 0, 0, 128, 128, 128}},
      {"BGR24", "RGB16", {31, 0, 224, 7, 0, 248, 255, 255, 163, 8, 38, 203, 0, 0, 16, 132}},
      {"BGR24", "RGB15", {31, 128, 224, 131, 0, 252, 255, 255, 67, 132, 134, 229, 0, 128, 16, 194}},
      {"BGR24", "BGR32", {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 255, 128, 128, 128, 255}},
      {"BGR24", "BGR16", {0, 248, 224, 7, 31, 0, 255, 255, 161, 24, 57, 51, 0, 0, 16, 132}},
      {"BGR24", "BGR15", {0, 252, 224, 131, 31, 128, 255, 255, 65, 140, 153, 153, 0, 128, 16, 194}},
      {"BGR24", "UYVY", {90, 82, 240, 144, 240, 41, 110, 235, 122, 35, 133, 99, 128, 16, 128, 126}},
      {"BGR24", "YUY2", {82, 90, 144, 240, 41, 240, 235, 110, 35, 122, 99, 133, 16, 128, 126, 128}},
      {"BGR24", "NV12", {82, 144, 41, 235, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 35, 99, 16, 126, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 240, 240, 110, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"BGR24", "NV21", {82, 144, 41, 235, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 35, 99, 16, 126, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 90, 110, 240, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RGB24", "RGB32", {255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 255, 128, 128, 128}},
      {"RGB24", "RGB16", {0, 248, 224, 7, 31, 0, 255, 255, 161, 24, 57, 51, 0, 0, 16, 132}},
      {"RGB24", "RGB15", {0, 252, 224, 131, 31, 128, 255, 255, 65, 140, 153, 153, 0, 128, 16, 194}},
      {"RGB24", "BGR32", {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 30, 20, 10, 255, 50, 100, 200, 255, 0, 0, 0, 255, 128, 128, 128, 255}},
      {"RGB24", "BGR24", {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 30, 20, 10, 50, 100, 200, 0, 0, 0, 128, 128, 128}},
      {"RGB24", "BGR16", {31, 0, 224, 7, 0, 248, 255, 255, 163, 8, 38, 203, 0, 0, 16, 132}},
      {"RGB24", "BGR15", {31, 128, 224, 131, 0, 252, 255, 255, 67, 132, 134, 229, 0, 128, 16, 194}},
      {"RGB24", "UYVY", {240, 41, 110, 144, 90, 82, 240, 235, 134, 32, 123, 123, 128, 16, 128, 126}},
      {"RGB24", "YUY2", {41, 240, 144, 110, 82, 90, 235, 240, 32, 134, 123, 123, 16, 128, 126, 128}},
      {"RGB24", "NV12", {41, 144, 82, 235, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 123, 16, 126, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 110, 90, 240, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RGB24", "NV21", {41, 144, 82, 235, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 123, 16, 126, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 110, 240, 240, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(VideoFrameConvert, GoldenBytesOfEveryConverter) {
  // Counted so that a row dropped from the table fails the test instead of passing unnoticed.
  size_t checked = 0;
  for (const auto& g : kGolden) {
    uint32_t from = VideoFormat::fourccFromString(g.from);
    uint32_t to = VideoFormat::fourccFromString(g.to);
    VideoFrame src = makeFrame(from, kTiny);
    VideoFrame out = src.convert(to);
    EXPECT_EQ(out.format().fourcc(), to) << g.from << " -> " << g.to;
    EXPECT_EQ(out.format().width(), 4);
    EXPECT_EQ(out.format().height(), 2);
    // Must stop the test on failure, because the code below reads through line pointers that rely
    // on the full size.
    ASSERT_EQ(out.data().size(), out.format().size()) << g.from << " -> " << g.to;
    if (to == Zorvid::PixelFormatNV12 || to == Zorvid::PixelFormatNV21) {
      // Lines are 32 bytes: compare the 4 significant bytes of each luma and chroma line.
      Bytes significant;
      for (size_t y = 0; y < 2; ++y) significant.insert(significant.end(), out.line(0, y), out.line(0, y) + 4);
      significant.insert(significant.end(), out.line(1, 0), out.line(1, 0) + 4);
      // With 32-byte lines the luma rows start at 0 and 32 and the single chroma row at 64.
      Bytes expected(g.bytes.begin(), g.bytes.begin() + 4);
      expected.insert(expected.end(), g.bytes.begin() + 32, g.bytes.begin() + 36);
      expected.insert(expected.end(), g.bytes.begin() + 64, g.bytes.begin() + 68);
      EXPECT_EQ(significant, expected) << g.from << " -> " << g.to;
      // The full comparison also requires the 28 padding bytes of each line to be zero.
      EXPECT_EQ(out.data(), g.bytes) << g.from << " -> " << g.to;
    } else {
      EXPECT_EQ(out.data(), g.bytes) << g.from << " -> " << g.to;
    }
    ++checked;
  }
  // Eleven targets for each of the two 24-bit sources.
  EXPECT_EQ(checked, 22u);
}

TEST(VideoFrameConvert, YuvOfPrimariesIsStandard) {
  // Red, green, blue and white in BT.601 studio range, the values every YUV reader expects.
  VideoFrame yuy2 = makeFrame(Zorvid::PixelFormatBGR24, kTiny).convert(Zorvid::PixelFormatYUY2);
  const uint8_t* p = yuy2.line(0, 0);
  // Two pixels share four bytes: luma, U, luma, V. Red supplies 82 and the chroma 90 and 240,
  // while green, the second of its pair, adds only its luma 144.
  EXPECT_EQ(Bytes(p, p + 8), (Bytes{82, 90, 144, 240, 41, 240, 235, 110}));
}

TEST(VideoFrameConvert, OddSizesPairWithThemselves) {
  const std::vector<std::vector<std::array<uint8_t, 3>>> odd{
      {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
      {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}},
      {{1, 2, 3}, {250, 5, 60}, {90, 180, 45}},
  };
  VideoFrame src = makeFrame(Zorvid::PixelFormatBGR24, odd);
  // Three pixels take two pairs, 8 bytes a row. The last pair has no second pixel, so blue's luma
  // 41 is stored twice: 240, 41, 110, 41.
  EXPECT_EQ(src.convert(Zorvid::PixelFormatUYVY).data(),
            (Bytes{90, 82, 240, 144, 240, 41, 110, 41, 122, 35, 133, 99, 128, 16, 128, 16, 127, 18, 129, 58, 109, 127, 75, 127}));
  EXPECT_EQ(src.convert(Zorvid::PixelFormatYUY2).data(),
            (Bytes{82, 90, 144, 240, 41, 240, 41, 110, 35, 122, 99, 133, 16, 128, 16, 128, 18, 127, 58, 129, 127, 109, 127, 75}));
  struct {
    uint32_t code;
    // Nine luma bytes, three per row, then two chroma rows of four bytes each, without the
    // padding.
    Bytes significant;
  } planar[] = {
      {Zorvid::PixelFormatNV12, {82, 144, 41, 35, 99, 16, 18, 58, 127, 90, 240, 240, 110, 127, 129, 109, 75}},
      {Zorvid::PixelFormatNV21, {82, 144, 41, 35, 99, 16, 18, 58, 127, 240, 90, 110, 240, 129, 127, 75, 109}},
  };
  for (const auto& c : planar) {
    VideoFrame out = src.convert(c.code);
    // Stops here on a wrong size, since the loops below index all five lines.
    ASSERT_EQ(out.data().size(), 160u);  // 32-byte lines, 3 luma rows and 2 chroma rows
    Bytes got;
    for (size_t y = 0; y < 3; ++y) got.insert(got.end(), out.line(0, y), out.line(0, y) + 3);
    // Three pixels need two chroma pairs, hence four bytes. The second chroma row is taken from
    // the third picture row, which has no partner below it.
    for (size_t y = 0; y < 2; ++y) got.insert(got.end(), out.line(1, y), out.line(1, y) + 4);
    EXPECT_EQ(got, c.significant) << VideoFormat::stringFromFourcc(c.code);
  }
}

TEST(VideoFrameConvert, Nv12ChromaComesFromTopLeftPixels) {
  VideoFrame src = makeFrame(Zorvid::PixelFormatBGR24, kTiny);
  VideoFrame nv12 = src.convert(Zorvid::PixelFormatNV12);
  // Pixels (0, 0) red and (2, 0) blue decide the chroma; the second row plays no part.
  const uint8_t* chroma = nv12.line(1, 0);
  // Red gives the pair 90, 240 and blue the pair 240, 110; NV12 stores U before V.
  EXPECT_EQ(Bytes(chroma, chroma + 4), (Bytes{90, 240, 240, 110}));
  EXPECT_EQ(nv12.line(1, 1), nullptr);
}

TEST(VideoFrameConvert, TableAndCopies) {
  using namespace Zorvid;
  EXPECT_TRUE(VideoFrame::canConvert(PixelFormatBGR24, PixelFormatYUY2));
  // The table has a direction: YUV can be produced from 24-bit colour but not turned back.
  EXPECT_FALSE(VideoFrame::canConvert(PixelFormatYUY2, PixelFormatBGR24));
  // Converting to the same code is a plain copy and so works for codes that no converter reads.
  EXPECT_TRUE(VideoFrame::canConvert(PixelFormatYUY2, PixelFormatYUY2));
  EXPECT_FALSE(VideoFrame::canConvert(PixelFormatRGB24, PixelFormatRGB24 + 1));
  VideoFrame src = makeFrame(PixelFormatBGR24, kTiny);
  VideoFrame same = src.convert(PixelFormatBGR24);
  EXPECT_EQ(same.format(), src.format());
  EXPECT_EQ(same.data(), src.data());
  // Built without frame rates: a frame needs a known code and a size to hold pixels, not a format
  // that passes isValid.
  VideoFrame yuy2(VideoFormat(PixelFormatYUY2, 4, 2, {}));
  EXPECT_EQ(yuy2.convert(PixelFormatYUY2).data(), yuy2.data());
  // A conversion that is not in the table returns an empty frame, recognisable by code 0.
  EXPECT_EQ(yuy2.convert(PixelFormatBGR24).format().fourcc(), 0u);
  // Round trip through the other 24-bit order.
  EXPECT_EQ(src.convert(PixelFormatRGB24).convert(PixelFormatBGR24).data(), src.data());
  // A frame whose bytes were cut short is refused rather than read past its end.
  VideoFrame cut = src;
  // The buffer is writable from outside, so it can disagree with the format, which still promises
  // 24 bytes. Every operation has to compare the two before it touches pixels.
  cut.data().resize(5);
  EXPECT_TRUE(cut.convert(PixelFormatYUY2).data().empty());
  EXPECT_TRUE(cut.mirror(true, false).data().empty());
  EXPECT_TRUE(cut.scaled(8, 8).data().empty());
}

TEST(VideoFrame, ConstructionAndAccess) {
  VideoFrame empty;
  EXPECT_EQ(empty.format().fourcc(), 0u);
  EXPECT_TRUE(empty.data().empty());
  EXPECT_EQ(empty.line(0, 0), nullptr);

  VideoFormat nv12(Zorvid::PixelFormatNV12, 641, 481, {Fraction(30, 1)});
  VideoFrame f(nv12);
  EXPECT_EQ(f.data().size(), 485184u);
  // The chroma plane starts after 481 luma lines of 672 bytes: 481 * 672 = 323232.
  EXPECT_EQ(f.line(1, 0) - f.line(0, 0), 323232);
  EXPECT_EQ(f.line(0, 1) - f.line(0, 0), 672);
  // Half of 481 rounded up is 241 chroma lines, so 240 is the last valid index and 241 gives null.
  EXPECT_NE(f.line(1, 240), nullptr);
  EXPECT_EQ(f.line(1, 241), nullptr);
  // Multiplied by the line length of 672 this row number would wrap around, so the range check has
  // to come before the multiplication.
  EXPECT_EQ(f.line(0, ~size_t(0) / 100), nullptr);
  VideoFrame copy = f;
  copy.data()[0] = 9;  // copies are deep
  // New frames are filled with zeros, and the write to the copy must not reach the original.
  EXPECT_EQ(f.data()[0], 0);
  copy.clear();
  EXPECT_EQ(copy.format(), VideoFormat());
  EXPECT_TRUE(copy.data().empty());

  // A format too large to hold gives an empty frame instead of an allocation failure.
  VideoFrame huge(VideoFormat(Zorvid::PixelFormatRGB32, 1 << 20, 1 << 20, {}));
  // 2^20 * 2^20 pixels of 4 bytes are 2^42 bytes. The format is dropped together with the data, so
  // the two still agree.
  EXPECT_EQ(huge.format().fourcc(), 0u);
  EXPECT_TRUE(huge.data().empty());
  // Even 16384 * 16384 * 3 = 805306368 bytes are over the limit, though such a size fits in 32
  // bits.
  EXPECT_TRUE(VideoFrame(VideoFormat(Zorvid::PixelFormatBGR24, 16384, 16384, {})).data().empty());
}

// Makes a picture in which each byte tells its origin: channel, row and column add 100, 10 and 1.
// The pixel at column 2 of row 1 is 13, 113, 213. The extra 1 keeps the first pixel of a small
// frame distinct from black; in large frames the values wrap at 256.
VideoFrame ramp(uint32_t fourcc, int w, int h) {
  VideoFrame f(VideoFormat(fourcc, w, h, {Fraction(30, 1)}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) f.line(0, size_t(y))[3 * x + c] = uint8_t(100 * c + 10 * y + x + 1);
  return f;
}

// First byte of each pixel of a frame, row by row.
std::vector<Bytes> firstBytes(const VideoFrame& f) {
  std::vector<Bytes> rows;
  for (int y = 0; y < f.format().height(); ++y) {
    Bytes row;
    // Steps three bytes per pixel, so this suits 24-bit frames only.
    for (int x = 0; x < f.format().width(); ++x) row.push_back(f.line(0, size_t(y))[3 * x]);
    rows.push_back(row);
  }
  return rows;
}

TEST(VideoFrameScale, SameSizeIsACopyWhateverTheCode) {
  VideoFrame yuy2(VideoFormat(Zorvid::PixelFormatYUY2, 4, 2, {}));
  // A non-zero mark, so that the comparison cannot succeed with a freshly cleared buffer.
  yuy2.data()[3] = 7;
  VideoFrame same = yuy2.scaled(4, 2, Zorvid::ScalingLinear, Zorvid::AspectRatioFill);
  EXPECT_EQ(same.data(), yuy2.data());
  EXPECT_EQ(same.format(), yuy2.format());
  // Real scaling works on 24-bit pixels; for another layout the result is an empty frame.
  VideoFrame other = yuy2.scaled(8, 4);
  EXPECT_EQ(other.format().fourcc(), 0u);
  EXPECT_TRUE(other.data().empty());
}

TEST(VideoFrameScale, LinearEnlargingInterpolates) {
  VideoFrame src(VideoFormat(Zorvid::PixelFormatBGR24, 2, 2, {}));
  src.line(0, 0)[0] = 10;
  src.line(0, 0)[3] = 20;
  src.line(0, 1)[0] = 30;
  src.line(0, 1)[3] = 40;
  // The corners of the target map onto the corners of the source, so three columns sample
  // positions 0, 0.5 and 1: 10, 15, 20.
  EXPECT_EQ(firstBytes(src.scaled(3, 3, Zorvid::ScalingLinear, Zorvid::AspectRatioStretch)),
            (std::vector<Bytes>{{10, 15, 20}, {20, 25, 30}, {30, 35, 40}}));
  // Four columns sample at thirds: 10, 13.3, 16.7 and 20, cut to 10, 13, 16 and 20. One third
  // across and down is 20 in exact arithmetic but 19 here, so these numbers pin down how the
  // fractions are rounded and change if that arithmetic does.
  EXPECT_EQ(firstBytes(src.scaled(4, 4, Zorvid::ScalingLinear, Zorvid::AspectRatioStretch)),
            (std::vector<Bytes>{{10, 13, 16, 20}, {16, 19, 22, 26}, {23, 26, 29, 33}, {30, 33, 36, 40}}));
}

TEST(VideoFrameScale, NearestStretchAndReduce) {
  VideoFrame src = ramp(Zorvid::PixelFormatRGB24, 4, 2);
  // Halving the width keeps columns 0 and 3 (the ends map onto the ends).
  EXPECT_EQ(firstBytes(src.scaled(2, 2)), (std::vector<Bytes>{{1, 4}, {11, 14}}));
  // A target of one row or column has no span to map, so the middle of the source is used: row (2
  // - 1) / 2 = 0 and, in the next check, column (4 - 1) / 2 = 1, whose value is 2.
  EXPECT_EQ(firstBytes(src.scaled(4, 1)), (std::vector<Bytes>{{1, 2, 3, 4}}));  // a one-row target
  EXPECT_EQ(firstBytes(src.scaled(1, 1)), (std::vector<Bytes>{{2}}));          // the middle pixel
  VideoFrame down = src.scaled(2, 2, Zorvid::ScalingLinear);
  // Both samples fall exactly on source pixels, so linear scaling gives the same result as
  // nearest.
  EXPECT_EQ(firstBytes(down), (std::vector<Bytes>{{1, 4}, {11, 14}}));
  // Zero and negative sizes give an empty frame.
  EXPECT_EQ(src.scaled(0, 2).format().fourcc(), 0u);
  EXPECT_EQ(src.scaled(-3, 2).format().fourcc(), 0u);
}

TEST(VideoFrameScale, FitCentresAndLeavesBlackBars) {
  VideoFrame two = ramp(Zorvid::PixelFormatBGR24, 2, 2);
  // The square picture keeps its 2 x 2 size in the 6 x 2 target, which leaves (6 - 2) / 2 = 2
  // black columns on either side.
  VideoFrame wide = two.scaled(6, 2, Zorvid::ScalingNearest, Zorvid::AspectRatioFit);
  EXPECT_EQ(firstBytes(wide), (std::vector<Bytes>{{0, 0, 1, 2, 0, 0}, {0, 0, 11, 12, 0, 0}}));
  // Every byte of the bars is zero, not just the first.
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = wide.line(0, size_t(y));
    EXPECT_EQ(Bytes(row, row + 6), Bytes(6, 0));
    EXPECT_EQ(Bytes(row + 12, row + 18), Bytes(6, 0));
    EXPECT_EQ(Bytes(row + 6, row + 12), Bytes(two.line(0, size_t(y)), two.line(0, size_t(y)) + 6));
  }
  VideoFrame four = ramp(Zorvid::PixelFormatBGR24, 4, 2);
  // Here the spare space is vertical: (4 - 2) / 2 = 1 black row above and below.
  EXPECT_EQ(firstBytes(four.scaled(4, 4, Zorvid::ScalingNearest, Zorvid::AspectRatioFit)),
            (std::vector<Bytes>{{0, 0, 0, 0}, {1, 2, 3, 4}, {11, 12, 13, 14}, {0, 0, 0, 0}}));
  // Linear fit of a one-row-high strip must not divide by its span.
  EXPECT_EQ(four.scaled(4, 3, Zorvid::ScalingLinear, Zorvid::AspectRatioFit).data().size(), 36u);
}

TEST(VideoFrameScale, FillCutsTheOverhangEvenly) {
  VideoFrame four = ramp(Zorvid::PixelFormatBGR24, 4, 2);
  // A 2 x 2 target of a 4 x 2 source keeps the middle columns.
  EXPECT_EQ(firstBytes(four.scaled(2, 2, Zorvid::ScalingNearest, Zorvid::AspectRatioFill)),
            (std::vector<Bytes>{{2, 3}, {12, 13}}));
  VideoFrame tall = ramp(Zorvid::PixelFormatBGR24, 2, 4);
  // The same with a tall source: rows 1 and 2 remain, and one row is cut at each end.
  EXPECT_EQ(firstBytes(tall.scaled(2, 2, Zorvid::ScalingNearest, Zorvid::AspectRatioFill)),
            (std::vector<Bytes>{{11, 12}, {21, 22}}));
  // Tiny sources and targets with linear filling stay inside the source.
  for (int w : {1, 2, 3})
    for (int h : {1, 2, 3}) {
      // Only the size is checked. The point of the loop is to run the sampling at the edges, where
      // reading a neighbour one step too far would be caught by a sanitizer build.
      VideoFrame out = ramp(Zorvid::PixelFormatBGR24, w, h).scaled(5, 2, Zorvid::ScalingLinear, Zorvid::AspectRatioFill);
      EXPECT_EQ(out.format().width(), 5);
      out = ramp(Zorvid::PixelFormatBGR24, 5, 3).scaled(w, h, Zorvid::ScalingLinear, Zorvid::AspectRatioFill);
      EXPECT_EQ(out.format().width(), w);
    }
}

TEST(VideoFrameScale, OnePixelSourceEnlarges) {
  VideoFrame dot = ramp(Zorvid::PixelFormatBGR24, 1, 1);
  for (auto s : {Zorvid::ScalingNearest, Zorvid::ScalingLinear}) {
    // A single pixel has no neighbour to blend with and a source span of 0, so every target pixel
    // must repeat it.
    VideoFrame big = dot.scaled(3, 2, s, Zorvid::AspectRatioStretch);
    EXPECT_EQ(firstBytes(big), (std::vector<Bytes>{{1, 1, 1}, {1, 1, 1}}));
  }
}

TEST(VideoFrameScale, ByArea) {
  VideoFrame src = ramp(Zorvid::PixelFormatBGR24, 640, 480);
  // The first argument is the wanted area and the last the width alignment. At a ratio of 4:3 an
  // area of 320 * 240 gives back exactly those sides.
  VideoFrame out = src.scaled(320 * 240, Zorvid::ScalingNearest, 32);
  EXPECT_EQ(out.format().width(), 320);
  EXPECT_EQ(out.format().height(), 240);
  // An area of 7500 suggests 100 x 75. The width goes to the nearest multiple of 32, which is 96,
  // and the height follows the ratio: 96 * 480 / 640 = 72.
  out = src.scaled(100 * 75, Zorvid::ScalingLinear, 32);
  EXPECT_EQ(out.format().width(), 96);
  EXPECT_EQ(out.format().height(), 72);
  EXPECT_EQ(src.scaled(4, Zorvid::ScalingNearest, 32).format().fourcc(), 0u);  // width rounds to 0
  // An empty frame has no ratio to keep, so the height must not be used as a divisor.
  EXPECT_EQ(VideoFrame().scaled(1000, Zorvid::ScalingNearest, 4).format().fourcc(), 0u);
}

TEST(VideoFrame, MirrorAndSwap) {
  VideoFrame src = ramp(Zorvid::PixelFormatBGR24, 3, 2);
  EXPECT_EQ(firstBytes(src.mirror(true, false)), (std::vector<Bytes>{{3, 2, 1}, {13, 12, 11}}));
  EXPECT_EQ(firstBytes(src.mirror(false, true)), (std::vector<Bytes>{{11, 12, 13}, {1, 2, 3}}));
  VideoFrame half = src.mirror(true, true);
  EXPECT_EQ(firstBytes(half), (std::vector<Bytes>{{13, 12, 11}, {3, 2, 1}}));
  // Looks at the middle byte too. Reversing the bytes of a row instead of its pixels would still
  // move the picture, but would also swap the outer channels.
  EXPECT_EQ(half.line(0, 0)[1], src.line(0, 1)[3 * 2 + 1]);  // whole pixels move
  EXPECT_EQ(src.mirror(false, false).data(), src.data());

  VideoFrame swapped = src.swapRgb();
  EXPECT_EQ(swapped.line(0, 0)[0], src.line(0, 0)[2]);
  EXPECT_EQ(swapped.line(0, 0)[2], src.line(0, 0)[0]);
  // Swapping the outer bytes twice restores the original.
  EXPECT_EQ(swapped.swapRgb().data(), src.data());
  EXPECT_EQ(src.swapRgb(false).data(), src.data());
  // The argument switches the swap on or off, and true is the default.
  EXPECT_EQ(src.swapRgb(true).data(), swapped.data());

  // Mirroring and colour changes need 3-byte pixels as well, so on a YUV frame each returns an
  // empty frame.
  VideoFrame yuy2(VideoFormat(Zorvid::PixelFormatYUY2, 4, 2, {}));
  EXPECT_EQ(yuy2.mirror(true, false).format().fourcc(), 0u);
  EXPECT_EQ(yuy2.swapRgb().format().fourcc(), 0u);
  EXPECT_EQ(yuy2.toGrayScale().format().fourcc(), 0u);
  EXPECT_EQ(yuy2.adjustGamma(5).format().fourcc(), 0u);
}

TEST(VideoFrameAdjust, GammaAndContrastRows) {
  VideoFrame src = makeFrame(Zorvid::PixelFormatBGR24, kTiny);
  // Zero is the neutral setting of each control and must return the bytes unchanged, without
  // rounding loss.
  EXPECT_EQ(src.adjustGamma(0).data(), src.data());
  EXPECT_EQ(src.adjustContrast(0).data(), src.data());
  EXPECT_EQ(src.adjust(0, 0, 0, 0, 0, false).data(), src.data());
  // Contrast scales the distance from 128. At -255 the factor is 0, so every byte ends at 128.
  VideoFrame flat = src.adjustContrast(-255);
  for (size_t y = 0; y < 2; ++y)
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(flat.line(0, y)[i], 128);
  // Values beyond 255 are limited to 255 first.
  EXPECT_EQ(src.adjustGamma(300).data(), src.adjustGamma(255).data());
  // The lower end behaves like -254, so the two settings share one result.
  EXPECT_EQ(src.adjustGamma(-255).data(), src.adjustGamma(-254).data());
  EXPECT_EQ(src.adjustGamma(-1000).data(), src.adjustGamma(-255).data());
  // Gamma 255: exponent 1/2, trunc(255 * sqrt(v / 255)); contrast 128: factor 387*259/(131*255).
  VideoFrame g = src.adjustGamma(255);
  EXPECT_EQ(g.line(0, 1)[0], 50);   // 10 -> trunc(255 * sqrt(10/255)) = 50
  // The third byte of the second pixel: 255 * sqrt(50 / 255) = 112.9, cut to 112.
  EXPECT_EQ(g.line(0, 1)[5], 112);  // 50 -> trunc(255 * sqrt(50/255))
  EXPECT_EQ(g.line(0, 0)[9], 255);  // 255 stays
  VideoFrame c = src.adjustContrast(128);
  // (200 - 128) * 2.9695 + 128 = 341.8, which is above the byte range.
  EXPECT_EQ(c.line(0, 1)[3], 255);  // 200 -> clamped
  EXPECT_EQ(c.line(0, 1)[4], 44);   // 100 -> trunc(-28 * 2.9695 + 128)
  // (10 - 128) * 2.9695 + 128 is about -222, so it stops at 0.
  EXPECT_EQ(c.line(0, 1)[0], 0);    // 10 -> clamped below
}

TEST(VideoFrameAdjust, HslGreyAndChain) {
  VideoFrame src = makeFrame(Zorvid::PixelFormatBGR24, kTiny);
  EXPECT_EQ(src.adjustHsl(0, 0, 0).data(), src.data());
  // Red turned by 120 degrees becomes green (byte 2 plays red, byte 1 green).
  VideoFrame turned = src.adjustHsl(120, 0, 0);
  // Full red comes back as 254 rather than 255: the trip through hue, saturation and lightness
  // loses one step.
  EXPECT_EQ(Bytes(turned.line(0, 0), turned.line(0, 0) + 3), (Bytes{0, 254, 0}));
  // Grey pixels keep their value under any hue change.
  for (int hue : {-400, -90, 1, 359, 720}) {
    // Grey has no saturation, so the hue has nothing to act on. The angles include negative ones
    // and more than a full turn.
    VideoFrame g = src.adjustHsl(hue, 0, 0);
    EXPECT_EQ(Bytes(g.line(0, 1) + 9, g.line(0, 1) + 12), (Bytes{128, 128, 128})) << hue;
    EXPECT_EQ(Bytes(g.line(0, 1) + 6, g.line(0, 1) + 9), (Bytes{0, 0, 0})) << hue;
  }
  // Extreme arguments saturate instead of overflowing.
  VideoFrame bright = src.adjustHsl(0x7fffffff, 0x7fffffff, 0x7fffffff);
  // Lightness at its maximum turns every colour white, whatever the hue and saturation.
  EXPECT_EQ(Bytes(bright.line(0, 0), bright.line(0, 0) + 3), (Bytes{255, 255, 255}));

  VideoFrame grey = src.toGrayScale();
  // The results agree with weights of 11, 16 and 5 out of 32 for red, green and blue: 255 * 11 /
  // 32 = 87, 255 * 16 / 32 = 127 and 255 * 5 / 32 = 39. White stays 255, as the weights add up to
  // 32.
  EXPECT_EQ(Bytes(grey.line(0, 0), grey.line(0, 0) + 12),
            (Bytes{87, 87, 87, 127, 127, 127, 39, 39, 39, 255, 255, 255}));
  EXPECT_EQ(src.adjust(0, 0, 0, 0, 0, true).data(), grey.data());
  // Fixes the order of the combined call: colour, gamma, contrast, then grey. Each step rounds and
  // clamps to a byte, so another order could give other values.
  EXPECT_EQ(src.adjust(120, 10, -5, 40, 30, true).data(),
            src.adjustHsl(120, 10, -5).adjustGamma(40).adjustContrast(30).toGrayScale().data());
  EXPECT_EQ(src.adjust(0, 0, 0, -40, 0, false).data(), src.adjustGamma(-40).data());
}

// A BMP file: 14-byte file header, 40-byte information header, then the pixel bytes.
std::string bmp(int32_t width, int32_t height, uint16_t bits, const Bytes& pixels, uint32_t imageSize,
                uint32_t dataOffset = 54, const char* magic = "BM") {
  // Both headers together. Fields not set below stay zero, among them the compression field, where
  // zero means plain pixels.
  std::string f(54, '\0');
  // BMP numbers are little-endian. Writing them byte by byte gives the same file on any host.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = char((v >> (8 * i)) & 0xff);
  };
  f[0] = magic[0];
  f[1] = magic[1];
  put32(2, uint32_t(54 + pixels.size()));
  // Where the pixels start. It is a parameter so that a test can point it past the end of the
  // file.
  put32(10, dataOffset);
  put32(14, 40);
  put32(18, uint32_t(width));
  // A positive height means that the bottom row comes first; a negative one, stored in two's
  // complement, means top-down.
  put32(22, uint32_t(height));
  f[26] = 1;
  f[28] = char(bits & 0xff);
  f[29] = char(bits >> 8);
  // Taken as given and not derived from the pixels, so that a test can make the header promise
  // more or less than the file holds.
  put32(34, imageSize);
  f.append(pixels.begin(), pixels.end());
  return f;
}

// Gives each test a folder for its files, named after the process id, and deletes it with its
// contents afterwards, also when an assertion has ended the test early.
class VideoFrameBmp : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zorvid_bmp_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& bytes) {
    // The running number gives each file its own name, so no test overwrites a file it wrote
    // before.
    fs::path p = dir_ / ("f" + std::to_string(n_++) + ".bmp");
    // The temporary stream closes here, so the file is complete when its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // A frame that a failed load must leave untouched.
  static VideoFrame sentinel() { return ramp(Zorvid::PixelFormatBGR24, 2, 2); }
  fs::path dir_;
  int n_ = 0;
};

TEST_F(VideoFrameBmp, TwentyFourBitRowsAreFlippedAndReversed) {
  // Rows of 3 pixels: 9 bytes plus 3 of padding; the file's first row is the bottom one.
  Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  VideoFrame f;
  // Each row takes 12 bytes with its padding, so two rows make the 24 given as image size.
  ASSERT_TRUE(f.load(write(bmp(3, 2, 24, pixels, 24))));
  // BMP stores blue first, and reversing each pixel puts red in byte 0, which is this layout.
  EXPECT_EQ(f.format().fourcc(), uint32_t(Zorvid::PixelFormatRGB24));
  EXPECT_EQ(f.format().width(), 3);
  EXPECT_EQ(f.format().height(), 2);
  // A still picture has no frame rate, so the loaded format does not pass isValid although the
  // frame holds pixels.
  EXPECT_TRUE(f.format().frameRates().empty());
  // The file's second row comes out on top, and its first pixel 11, 12, 13 reads 13, 12, 11. The
  // 0xEE padding is not carried over; the frame's own padding is zero.
  EXPECT_EQ(f.data(), (Bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
  // The constructor from a file name loads the same picture.
  EXPECT_EQ(VideoFrame(write(bmp(3, 2, 24, pixels, 24))).data(), f.data());
}

TEST_F(VideoFrameBmp, ThirtyTwoBitDropsTheFourthByte) {
  Bytes pixels{1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
  VideoFrame f;
  ASSERT_TRUE(f.load(write(bmp(2, 2, 32, pixels, 16))));
  // Rows shrink from 8 bytes to 6 and are padded to 8 again. The value 99 from each fourth byte
  // must not appear.
  EXPECT_EQ(f.data(), (Bytes{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST_F(VideoFrameBmp, ShortPixelDataReadsAsZeros) {
  // The header promises two rows; the file ends after the first.
  VideoFrame f;
  ASSERT_TRUE(f.load(write(bmp(1, 2, 24, {1, 2, 3, 0}, 8))));
  // The file holds only the bottom row, which lands in the second line. The missing top row stays
  // black.
  EXPECT_EQ(f.data(), (Bytes{0, 0, 0, 0, 3, 2, 1, 0}));
  // A pixel offset past the end gives a black picture.
  ASSERT_TRUE(f.load(write(bmp(1, 1, 24, {1, 2, 3, 0}, 4, 100000))));
  EXPECT_EQ(f.data(), (Bytes{0, 0, 0, 0}));
}

TEST_F(VideoFrameBmp, RejectedFilesLeaveTheFrameUnchanged) {
  // One 24-bit pixel with its padding byte, the smallest complete row.
  Bytes row4{1, 2, 3, 0};
  // Each file breaks one rule. Two rows of 4 bytes need 8, so an image size of 7 is too small. In
  // the last case a line of 0x40000000 * 4 bytes is 2^32, which 32-bit arithmetic would turn into
  // 0 and so match the stated image size of 0.
  struct Case {
    const char* why;
    std::string file;
  } cases[] = {
      {"not BM", bmp(1, 1, 24, row4, 4, 54, "MB")},
      {"8-bit", bmp(1, 1, 8, row4, 4)},
      {"16-bit", bmp(1, 1, 16, row4, 4)},
      {"top-down", bmp(1, -1, 24, row4, 4)},
      {"zero width", bmp(0, 1, 24, row4, 4)},
      {"negative width", bmp(-5, 1, 24, row4, 4)},
      {"image size too small", bmp(1, 2, 24, row4, 7)},
      {"header cut short", bmp(1, 1, 24, row4, 4).substr(0, 30)},
      {"only the magic", "BM"},
      {"empty file", ""},
      // Hostile headers: sizes that would need gigabytes are refused before any allocation.
      {"huge", bmp(0x7fffffff, 0x7fffffff, 24, row4, 0xffffffff)},
      {"huge 32-bit", bmp(100000, 100000, 32, row4, 0xffffffff)},
      {"16K square from a tiny file", bmp(16384, 16384, 24, row4, 0xffffffff)},
      {"overflowing product", bmp(0x40000000, 4, 32, row4, 0)},
  };
  for (const auto& c : cases) {
    // A fresh frame for each case, so damage done by one file cannot hide in the next.
    VideoFrame f = sentinel();
    EXPECT_FALSE(f.load(write(c.file))) << c.why;
    // Loading must check everything before it replaces the frame; both bytes and format have to
    // survive a refusal.
    EXPECT_EQ(f.data(), sentinel().data()) << c.why;
    EXPECT_EQ(f.format(), sentinel().format()) << c.why;
  }
  VideoFrame f = sentinel();
  EXPECT_FALSE(f.load(""));
  EXPECT_FALSE(f.load((dir_ / "missing.bmp").string()));
  // On POSIX systems a folder can sometimes be opened like a file, with the error coming only at
  // the first read.
  EXPECT_FALSE(f.load(dir_.string()));  // a folder
  EXPECT_EQ(f.data(), sentinel().data());
  // A constructor cannot return false, so a failed load shows as an empty frame with code 0.
  EXPECT_EQ(VideoFrame((dir_ / "missing.bmp").string()).format().fourcc(), 0u);
}

}  // namespace
