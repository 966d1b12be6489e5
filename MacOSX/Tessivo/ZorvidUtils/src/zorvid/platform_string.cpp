// UTF-8 validation and UTF-8 <-> UTF-32 conversion for the platform string.
#include "zorvid/platform_string.h"

#include <cstdint>

namespace Zorvid {
namespace {

// Turns text between UTF-8 and 32-bit wide strings, one character at a time. Both factories refuse
// the whole input at the first character that fails, so a value they return holds valid UTF-8, and
// toWString relies on that instead of reporting errors. The decoder and the wide path share one
// range test for scalar values, and encode writes the shortest form that decode accepts back.
bool isScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at `i`; rejects overlong forms, surrogates and truncation.
bool decode(const std::string& s, size_t& i, uint32_t& out) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  size_t len;
  uint32_t c;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return false;
  }
  // Callers keep `i` below size(), so the subtraction cannot wrap. This test must come before the
  // loop, which reads len - 1 bytes beyond `i`.
  if (s.size() - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by sequence length. C0 80 decodes to 0, below the two-byte minimum 0x80, and
  // is refused as overlong. `i` and `out` change only on success.
  if (c < kMin[len] || !isScalar(c)) return false;
  out = c;
  i += len;
  return true;
}

void encode(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<PlatformString> PlatformString::fromString(const std::string& utf8) {
  uint32_t c;
  for (size_t i = 0; i < utf8.size();)
    if (!decode(utf8, i, c)) return std::nullopt;
  return PlatformString(utf8);
}

std::optional<PlatformString> PlatformString::fromWString(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit code points");
  std::string utf8;
  utf8.reserve(text.size());
  for (wchar_t ch : text) {
    auto c = static_cast<uint32_t>(ch);
    if (!isScalar(c)) return std::nullopt;
    encode(c, utf8);
  }
  return PlatformString(std::move(utf8));
}

std::wstring PlatformString::toWString() const {
  std::wstring out;
  // A character takes at least one byte, so the byte count is an upper bound for the characters.
  out.reserve(utf8_.size());
  uint32_t c;
  // Valid by construction, so every sequence decodes.
  for (size_t i = 0; i < utf8_.size() && decode(utf8_, i, c);) out += static_cast<wchar_t>(c);
  return out;
}

}  // namespace Zorvid
