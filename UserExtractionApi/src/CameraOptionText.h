// CameraOptionText: puts a camera's own name (outside input) into an extractor option text safely.
#pragma once

#include <string>
#include <string_view>

namespace vmo {

// The name without double quotes and control characters (C0, DEL), which could end the quoted
// stretch or split the word and so smuggle further options into the text.
std::string SanitizeCameraName(std::string_view utf8Name);
std::wstring SanitizeCameraName(std::wstring_view name);

// The one word --camera="<name>" for a listed camera name; the '=' form keeps a name that begins
// with a hyphen from being read as an option of its own.
std::string CameraOptionText(std::string_view utf8Name);

}  // namespace vmo
