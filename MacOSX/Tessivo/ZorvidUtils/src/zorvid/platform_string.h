// The platform's string type on Linux: UTF-8 text, with the narrow and wide conversions.
#pragma once

#include <optional>
#include <string>

namespace Zorvid {

// Wide strings hold 32-bit Unicode code points; narrow strings are UTF-8.
class PlatformString {
public:
  PlatformString() = default;

  // Empty when the bytes are not valid UTF-8.
  static std::optional<PlatformString> fromString(const std::string& utf8);
  // Empty when a character is not a Unicode scalar value (a surrogate or above U+10FFFF).
  static std::optional<PlatformString> fromWString(const std::wstring& text);

  const std::string& toString() const { return utf8_; }
  std::wstring toWString() const;

  bool operator==(const PlatformString&) const = default;

private:
  explicit PlatformString(std::string utf8) : utf8_(std::move(utf8)) {}
  std::string utf8_;
};

}  // namespace Zorvid
