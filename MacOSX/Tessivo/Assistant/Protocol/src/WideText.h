// UTF-8 and wide (UTF-32) text, as descriptions cross the camera store and the logs.
#pragma once

#include <string>

namespace Zorvid {

// Invalid sequences become U+FFFD; nothing is dropped silently.
std::wstring wideFromUtf8(const std::string& text);
// Code points that are not Unicode scalar values become U+FFFD.
std::string utf8FromWide(const std::wstring& text);

}  // namespace Zorvid
