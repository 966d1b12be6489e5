// UTF-8 decoding and encoding with replacement of anything malformed.
#include "utils/utf8.h"

namespace vmo::text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::wstring DecodeUtf8(std::string_view s, size_t maxChars) {
  std::wstring out;
  size_t i = 0;
  while (i < s.size() && out.size() < maxChars) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) break;
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence; each one costs a
      // single byte and yields one replacement.
      out.push_back(wchar_t(kReplacement));
      ++i;
      continue;
    }
    size_t k = 1;
    // Stopping early leaves k < len, the sign of a cut sequence. E2 82 AC builds 0x2, 0x82, then
    // 0x20AC.
    for (; k < len && i + k < s.size() && isCont(static_cast<unsigned char>(s[i + k])); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // E0 80 80 gives 0 and F4 90 80 80 gives 0x110000: well shaped, yet refused here. Two-byte
    // forms need no lower bound, since C2 already starts at 0x80.
    bool bad = k < len || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF);
    // A malformed sequence is replaced as a unit; its bytes that were not continuations start anew.
    out.push_back(wchar_t(bad ? kReplacement : cp));
    i += k;
  }
  return out;
}

std::string EncodeUtf8(std::wstring_view text) {
  std::string out;
  for (wchar_t wc : text) {
    char32_t cp = static_cast<char32_t>(wc);
    // Done before the length is chosen, so the four-byte branch gets at most 0x10FFFF. A negative
    // wchar_t turns into a huge value in the cast and is caught as well.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace vmo::text
