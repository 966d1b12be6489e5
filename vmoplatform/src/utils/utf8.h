// UTF-8 decoding for text from outside (device names): never cut to 8 bits, never trusted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vmo::text {

// Decodes UTF-8 to wide characters (UTF-32 on Linux). Invalid, overlong or surrogate sequences
// become U+FFFD; a NUL ends the text; at most `maxChars` characters are produced.
std::wstring DecodeUtf8(std::string_view bytes, size_t maxChars = 256);

// Wide characters back to UTF-8; characters that are not Unicode scalar values become U+FFFD.
std::string EncodeUtf8(std::wstring_view text);

// Valid UTF-8 of at most `maxChars` characters from untrusted bytes.
inline std::string SanitizeUtf8(std::string_view bytes, size_t maxChars = 256) {
  return EncodeUtf8(DecodeUtf8(bytes, maxChars));
}

}  // namespace vmo::text
