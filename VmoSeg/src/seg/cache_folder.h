// Removal of the image library's kernel cache folder, refused for anything but that folder.
#pragma once

#include <string>
#include <string_view>

namespace vmoseg {

// Removes `folder` with everything in it (symbolic links are removed, never followed). Refused,
// with an error line, unless it is an absolute path whose last component is `name`. True when
// the folder is gone (or was never there).
bool RemoveCacheFolder(const std::string& folder, std::string_view name);

}  // namespace vmoseg
