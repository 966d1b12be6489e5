// Format table geometry, validity, comparison, nearest match and fraction text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorvid/video_format.h"

using Zorvid::Fraction;
using Zorvid::VideoFormat;

namespace {

// Checks the pixel format table, the format object built on it and the fraction type used for
// frame rates. A parameterised test compares the computed line lengths, plane offsets and sizes
// with rows of expected numbers, one such struct per row. The other tests cover names and codes,
// validity, equality, the choice of the nearest format, and rounding of picture sizes. Fractions
// are parsed from narrow and wide text and compared by value, including terms near the 32-bit
// limit.
struct Geometry {
  const char* name;
  uint32_t fourcc;
  int32_t width, height;
  // Line lengths, offsets and sizes are in bytes, with line padding included; bpp is in bits per
  // pixel.
  size_t bpp, planes, bypl0, bypl1, offset1, planeSize0, planeSize1, size;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

class FormatGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(FormatGeometry, MatchesTable) {
  const Geometry& g = GetParam();
  // One usable rate is supplied, so that validity depends on the geometry alone.
  VideoFormat f(g.fourcc, g.width, g.height, {Fraction(30, 1)});
  EXPECT_EQ(f.bpp(), g.bpp);
  EXPECT_EQ(f.planes(), g.planes);
  EXPECT_EQ(f.bypl(0), g.bypl0);
  // Packed formats have one plane and answer for plane 1 with the values of plane 0, offset 0
  // included.
  EXPECT_EQ(f.bypl(1), g.bypl1);
  EXPECT_EQ(f.offset(0), 0u);
  EXPECT_EQ(f.offset(1), g.offset1);
  EXPECT_EQ(f.planeSize(0), g.planeSize0);
  EXPECT_EQ(f.planeSize(1), g.planeSize1);
  EXPECT_EQ(f.size(), g.size);
  // Zero size stands for both an unknown code and an unusable width, and either makes the format
  // invalid.
  EXPECT_EQ(f.isValid(), g.size != 0);
}

// Packed lines round up to 4 bytes: 641 RGB24 pixels need 1923 and take 1924. NV lines round up to
// 32, so 641 becomes 672; 481 luma lines make 323232 bytes, and 241 chroma lines (half of 481,
// rounded up) add 161952, 485184 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatGeometry,
    testing::Values(
        Geometry{"BGR24_640x480", Zorvid::PixelFormatBGR24, 640, 480, 24, 1, 1920, 1920, 0, 921600, 921600, 921600},
        Geometry{"RGB24_641", Zorvid::PixelFormatRGB24, 641, 2, 24, 1, 1924, 1924, 0, 3848, 3848, 3848},
        Geometry{"YUY2_641", Zorvid::PixelFormatYUY2, 641, 3, 16, 1, 1284, 1284, 0, 3852, 3852, 3852},
        Geometry{"RGB15_3x1", Zorvid::PixelFormatRGB15, 3, 1, 16, 1, 8, 8, 0, 8, 8, 8},
        Geometry{"RGB32_5x2", Zorvid::PixelFormatRGB32, 5, 2, 32, 1, 20, 20, 0, 40, 40, 40},
        Geometry{"NV12_640x480", Zorvid::PixelFormatNV12, 640, 480, 12, 2, 640, 640, 307200, 307200, 153600, 460800},
        Geometry{"NV12_641x481", Zorvid::PixelFormatNV12, 641, 481, 12, 2, 672, 672, 323232, 323232, 161952, 485184},
        Geometry{"NV21_1x1", Zorvid::PixelFormatNV21, 1, 1, 12, 2, 32, 32, 32, 32, 32, 64},
        Geometry{"Unknown", 0x12345678, 640, 480, 0, 0, 0, 0, 0, 0, 0, 0},
        Geometry{"NegativeWidth", Zorvid::PixelFormatBGR24, -4, 480, 24, 1, 0, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFormat, NvPlaneTwoIsTheEndOfTheData) {
  VideoFormat f(Zorvid::PixelFormatNV12, 641, 481, {});
  // Asking for the plane after the last gives the end of the data; anything beyond that gives 0.
  EXPECT_EQ(f.offset(2), f.size());
  EXPECT_EQ(f.offset(3), 0u);
  EXPECT_EQ(f.planeSize(2), 0u);
}

TEST(VideoFormat, Names) {
  // The bytes are R, G, B and 0x18, which is the depth 24. Names are case-sensitive, and an
  // unknown one gives 0.
  EXPECT_EQ(VideoFormat::fourccFromString("RGB24"), 0x52474218u);
  EXPECT_EQ(VideoFormat::fourccFromString("rgb24"), 0u);
  EXPECT_EQ(VideoFormat::fourccFromString(""), 0u);
  EXPECT_EQ(VideoFormat::stringFromFourcc(0x4E563231), "NV21");
  EXPECT_EQ(VideoFormat::stringFromFourcc(0x12345678), "");
  EXPECT_EQ(VideoFormat::wstringFromFourcc(Zorvid::PixelFormatYUY2), L"YUY2");
  ASSERT_EQ(Zorvid::VideoFormatGlobals::formats().size(), 12u);
  for (const auto& row : Zorvid::VideoFormatGlobals::formats()) {
    // The code is the name packed first-in-high-byte (the RGB family carries its depth instead).
    uint32_t packed = 0;
    // Only three characters are packed, because the fourth byte of an RGB code is a number and not
    // a letter.
    for (char c : row.name.substr(0, 3)) packed = (packed << 8) | static_cast<uint8_t>(c);
    EXPECT_EQ(row.fourcc >> 8, packed) << row.name;
    EXPECT_EQ(VideoFormat::fourccFromString(row.name), row.fourcc);
  }
}

TEST(VideoFormat, Validity) {
  VideoFormat good(Zorvid::PixelFormatBGR24, 4, 4, {Fraction(30, 1)});
  EXPECT_TRUE(good.isValid());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_FALSE(VideoFormat(Zorvid::PixelFormatBGR24, 4, 4, {}).isValid());
  // A single zero rate spoils the whole format, even next to a good one.
  EXPECT_FALSE(VideoFormat(Zorvid::PixelFormatBGR24, 4, 4, {Fraction(30, 1), Fraction(0, 1)}).isValid());
  EXPECT_FALSE(VideoFormat(Zorvid::PixelFormatBGR24, 4, 4, {Fraction(30, 0)}).isValid());
  EXPECT_FALSE(VideoFormat(Zorvid::PixelFormatBGR24, 0, 4, {Fraction(30, 1)}).isValid());
  EXPECT_FALSE(VideoFormat().isValid());
  good.clear();
  EXPECT_EQ(good, VideoFormat());
}

TEST(VideoFormat, EqualityComparesRatesByValue) {
  VideoFormat a(Zorvid::PixelFormatNV12, 8, 8, {Fraction(60, 2)});
  VideoFormat b(Zorvid::PixelFormatNV12, 8, 8, {Fraction(30, 1)});
  EXPECT_EQ(a, b);
  // The lists must have equal length too; a repeated rate makes a different format.
  EXPECT_NE(a, VideoFormat(Zorvid::PixelFormatNV12, 8, 8, {Fraction(30, 1), Fraction(30, 1)}));
  EXPECT_NE(a, VideoFormat(Zorvid::PixelFormatNV21, 8, 8, {Fraction(30, 1)}));
  VideoFormat copy = a;
  copy.frameRates().push_back(Fraction(15, 1));  // copies are deep
  EXPECT_EQ(a.frameRates().size(), 1u);
  // Assigning an object to itself must not lose its two rates.
  copy = copy;
  EXPECT_EQ(copy.frameRates().size(), 2u);
}

TEST(VideoFormat, FrameRateRanges) {
  // By value these are 30, 15, 15 and 30, so both ends of the range occur twice in different
  // spellings.
  VideoFormat f(Zorvid::PixelFormatBGR24, 4, 4, {Fraction(30, 1), Fraction(15, 1), Fraction(30, 2), Fraction(60, 2)});
  EXPECT_EQ(f.minimumFrameRate().toString(), "15/1");  // the first of the equal smallest
  // The list collapses into one pair, from the smallest rate to the largest.
  auto ranges = f.frameRateRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first.toString(), "15/1");
  EXPECT_EQ(ranges[0].second.toString(), "30/1");
  // With no rates the result is a default fraction, recognisable by its zero denominator.
  EXPECT_EQ(VideoFormat().minimumFrameRate().den(), 0);
  EXPECT_TRUE(VideoFormat().frameRateRanges().empty());
}

TEST(VideoFormat, NearestMatch) {
  VideoFormat want(Zorvid::PixelFormatBGR24, 640, 480, {Fraction(30, 1)});
  // Nothing to choose from gives a default format.
  EXPECT_EQ(want.nearest({}), VideoFormat());

  std::vector<VideoFormat> list{
      VideoFormat(Zorvid::PixelFormatYUY2, 1280, 720, {Fraction(30, 1)}),
      VideoFormat(Zorvid::PixelFormatRGB24, 640, 480, {Fraction(15, 1)}),  // only the code differs
      VideoFormat(Zorvid::PixelFormatBGR24, 641, 480, {Fraction(30, 1)}),  // one pixel off
  };
  // Both candidates are 1 away: the earlier one wins the tie.
  EXPECT_EQ(want.nearest(list), list[1]);
  // With the two candidates swapped, the other one now comes first and must win.
  std::swap(list[1], list[2]);
  EXPECT_EQ(want.nearest(list), list[1]);
  // An exact match beats everything.
  list.push_back(want);
  EXPECT_EQ(want.nearest(list), want);
  // A code outside the table counts depth and planes as 0.
  VideoFormat odd(0x12345678, 640, 480, {});
  // Both codes are unknown, so depth and planes agree at 0 and the sizes are equal, which beats
  // the known but larger format.
  EXPECT_EQ(odd.nearest({list[0], VideoFormat(0x87654321, 640, 480, {})}).fourcc(), 0x87654321u);
}

// The width goes to the nearest multiple and the height follows the ratio. For 650 x 480 with 4,
// 650 / 4 = 162.5 rounds up to 163, giving 652, and 480 * 652 / 650 = 481.5 is cut to 481. For
// 100000 x 100000 the product exceeds 32 bits.
TEST(VideoFormat, RoundNearest) {
  struct Case {
    int32_t w, h, align, outW, outH;
  } cases[] = {
      {650, 480, 4, 652, 481}, {641, 480, 32, 640, 479}, {640, 480, 32, 640, 480},
      {1, 1, 1, 1, 1},         {0, 480, 32, 0, 0},       {100000, 100000, 2, 100000, 100000},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so an output left unwritten shows up.
    int32_t w = -1, h = -1;
    VideoFormat::roundNearest(c.w, c.h, &w, &h, c.align);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " align " << c.align;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " align " << c.align;
  }
}

// Digits are read up to the first other character, so "12abc/3x" is 12/3. A zero denominator,
// missing digits or a number above 32 bits gives 0/1. A minus sign wraps as in unsigned 32-bit
// arithmetic, which turns -1 into 4294967295.
TEST(Fraction, ParsingTable) {
  struct Case {
    const char* text;
    int64_t num, den;
  } cases[] = {
      {"30/1", 30, 1},     {" 30 / 1 ", 30, 1}, {"30", 30, 1},          {"  30\t", 30, 1},
      {"30/0", 0, 1},      {"", 0, 1},          {"/", 0, 1},            {"30000/1001", 30000, 1001},
      {"+7/2", 7, 2},      {"-1/1", 4294967295, 1}, {"12abc/3x", 12, 3}, {"abc", 0, 1},
      {"4294967296/1", 0, 1}, {"1/2/3", 1, 2},
  };
  for (const auto& c : cases) {
    Fraction narrow{std::string(c.text)};
    EXPECT_EQ(narrow.num(), c.num) << '"' << c.text << '"';
    EXPECT_EQ(narrow.den(), c.den) << '"' << c.text << '"';
    std::string t(c.text);
    Fraction wide{std::wstring(t.begin(), t.end())};
    EXPECT_EQ(wide.num(), c.num) << '"' << c.text << '"';
    EXPECT_EQ(wide.den(), c.den) << '"' << c.text << '"';
  }
}

TEST(Fraction, ComparisonAndText) {
  EXPECT_EQ(Fraction().num(), 0);
  EXPECT_EQ(Fraction().den(), 0);
  EXPECT_EQ(Fraction(), Fraction(0, 0));
  // Cross products alone would call these equal, since both are 0.
  EXPECT_NE(Fraction(), Fraction(0, 1));
  EXPECT_EQ(Fraction(60, 2), Fraction(30, 1));
  EXPECT_TRUE(Fraction(15, 1) < Fraction(30, 1));
  EXPECT_FALSE(Fraction(30, 1) < Fraction(60, 2));
  // Large terms from a peer must not overflow the cross products.
  EXPECT_TRUE(Fraction(4294967295, 4294967294) < Fraction(4294967294, 4294967293));
  // With n = 4294967294 the products are n * n and n * n - 1. They differ by one and exceed the
  // signed 64-bit range, so neither double nor int64_t could order them.
  EXPECT_FALSE(Fraction(4294967294, 4294967293) < Fraction(4294967295, 4294967294));
  EXPECT_NE(Fraction(4294967295, 1), Fraction(4294967295, 4294967295));
  EXPECT_EQ(Fraction(30, 1).toString(), "30/1");
  EXPECT_EQ(Fraction(-5, 3).toWString(), L"-5/3");
  EXPECT_DOUBLE_EQ(Fraction(30000, 1001).value(), 30000.0 / 1001.0);
  Fraction f(1, 2);
  // The terms are writable through the references that the accessors return.
  f.num() = 3;
  f.den() = 4;
  EXPECT_EQ(f.toString(), "3/4");
}

}  // namespace
