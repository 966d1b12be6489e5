// Text from outside (a device name, an option value) as it may be printed on one terminal line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vmo {

// Control characters become \xNN, so that no printed text can move the cursor or clear the screen.
inline std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vmo
