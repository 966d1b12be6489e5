// UTF-8 decoding of outside text: valid text decoded, anything malformed replaced, length capped.
#include <gtest/gtest.h>

#include "utils/utf8.h"

TEST(Utf8, DecodeTable) {
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"Logitech BRIO", L"Logitech BRIO"},
      {"Cam\xC3\xA9ra", L"Cam\u00e9ra"},
      {"\xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4", L"\u6444\u50cf\u5934"},
      {"\xF0\x9F\x93\xB7", L"\U0001F4F7"},
      {"a\xFFz", L"a\uFFFDz"},                 // a byte that never starts a character
      {"a\xC3", L"a\uFFFD"},                   // cut short at the end
      {"a\xC3z", L"a\uFFFDz"},                 // cut short before an ASCII byte
      {"\xC0\xAF", L"\uFFFD\uFFFD"},           // overlong lead byte
      {"\xE0\x80\xAF", L"\uFFFD"},             // overlong three-byte form
      {"\xED\xA0\x80", L"\uFFFD"},             // a surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},         // beyond U+10FFFF
      {std::string("ab\0cd", 5), L"ab"},       // a NUL ends the text
  };
  for (const auto& c : cases) EXPECT_EQ(vmo::text::DecodeUtf8(c.in), c.out) << c.in;
}

TEST(Utf8, LengthCapAndRoundTrip) {
  std::string longName(100000, 'x');
  EXPECT_EQ(vmo::text::DecodeUtf8(longName).size(), 256u);
  EXPECT_EQ(vmo::text::DecodeUtf8(longName, 10).size(), 10u);
  std::string s = "Cam\xC3\xA9ra \xF0\x9F\x93\xB7";
  EXPECT_EQ(vmo::text::EncodeUtf8(vmo::text::DecodeUtf8(s)), s);
  EXPECT_EQ(vmo::text::SanitizeUtf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(vmo::text::EncodeUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}
