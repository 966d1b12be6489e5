// Hexadecimal colour texts and owned C strings.
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Helpers/HexColor.h"

namespace {

// Checks colour parsing against a table of texts, each with its expected validity and channels,
// and then checks that copied C strings keep their bytes. For a text that must be refused the
// channel numbers are mere fillers and are not compared.
struct HexCase {
  const char* text;
  bool valid;
  int red, green, blue, alpha;
};

class HexColorCases : public testing::TestWithParam<HexCase> {};

TEST_P(HexColorCases, ReadsTheTextAsSixOrEightDigits) {
  const HexCase& c = GetParam();
  const auto color = tessivo::colorFromHex(QString::fromUtf8(c.text));
  // Has to be an ASSERT: it ends the case on a mismatch, before the channels of an empty optional
  // would be read.
  ASSERT_EQ(color.has_value(), c.valid) << c.text;
  if (c.valid) {
    EXPECT_EQ(color->red(), c.red) << c.text;
    EXPECT_EQ(color->green(), c.green) << c.text;
    EXPECT_EQ(color->blue(), c.blue) << c.text;
    EXPECT_EQ(color->alpha(), c.alpha) << c.text;
  }
}

// Traced: 1D is 29, A7 is 167, FF is 255 and 80 is 128; six digits imply alpha 255. "#FFF" is read
// as 00000FFF, hence blue 0F = 15 and alpha FF = 255.
INSTANTIATE_TEST_SUITE_P(HexColor, HexColorCases, testing::Values(
    HexCase{"#1DA7FF", true, 29, 167, 255, 255},
    HexCase{"1DA7FF", true, 29, 167, 255, 255},
    HexCase{"0x1DA7FF", true, 29, 167, 255, 255},
    HexCase{"1da7ff", true, 29, 167, 255, 255},
    HexCase{"1DA7FF80", true, 29, 167, 255, 128},
    HexCase{"#FFF", true, 0, 0, 15, 255},  // not six digits: RRGGBBAA of the value 0xFFF
    HexCase{"#", false, 0, 0, 0, 0},
    HexCase{"", false, 0, 0, 0, 0},
    HexCase{"#12G456", false, 0, 0, 0, 0},
    HexCase{"1DA7FF800", false, 0, 0, 0, 0},  // more than 32 bits
    HexCase{"01DA7FF80", true, 29, 167, 255, 128},  // nine digits, but a 32-bit number
    HexCase{"#1D A7FF", false, 0, 0, 0, 0},
    HexCase{"\xd9\xa1\xd9\xa2\xd9\xa3", false, 0, 0, 0, 0}));  // Arabic-Indic digits are not hex

TEST(CopyCString, CopiesTheBytesAndTheTerminatingZero) {
  // The last text holds four characters in five UTF-8 bytes, so a copy made in a one-byte encoding
  // would differ.
  for (const char* text : {"", "/tmp/logs", "caf\xc3\xa9"}) {
    char* copy = tessivo::copyCString(QString::fromUtf8(text));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(std::strlen(copy), std::strlen(text));
    // The caller owns the copy and releases it with free, not delete.
    std::free(copy);
  }
}

}  // namespace
