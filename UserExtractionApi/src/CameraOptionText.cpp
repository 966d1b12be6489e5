// CameraOptionText: strips quotes and control characters from camera names entering option texts.
#include "CameraOptionText.h"

namespace vmo {
namespace {

// Filters names one character at a time through Strip, shared by the narrow and wide overloads.
// CameraOptionText filters first and adds its quotes afterwards, so those two are the only ones in
// the word.
template <typename Ch>
bool Unsafe(Ch c) {
  // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
  // be dropped as below 0x20.
  const auto u = static_cast<std::make_unsigned_t<Ch>>(c);
  return c == Ch('"') || u < 0x20 || u == 0x7f;
}

template <typename Str, typename View>
Str Strip(View name) {
  Str out;
  out.reserve(name.size());
  for (const auto c : name) {
    if (!Unsafe(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string SanitizeCameraName(std::string_view utf8Name) { return Strip<std::string>(utf8Name); }

std::wstring SanitizeCameraName(std::wstring_view name) { return Strip<std::wstring>(name); }

std::string CameraOptionText(std::string_view utf8Name) {
  return "--camera=\"" + SanitizeCameraName(utf8Name) + "\"";
}

}  // namespace vmo
