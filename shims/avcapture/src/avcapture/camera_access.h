// What a user who finds no camera, or not the one named, is told: the video nodes this user may
// not open (cameras belong to the "video" group on Debian) and the lines that say so.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "avcapture/device_root.h"

namespace avc {

// The character devices /dev/video<N> under the root that this user may not open for reading and
// writing, in number order.
std::vector<std::filesystem::path> UnopenableVideoNodes(const DeviceRoot& root = DeviceRoot::Current());

// Which video nodes this user may not open and that the "video" group is needed; empty when every
// node may be opened.
std::string VideoGroupAdvice(const std::vector<std::filesystem::path>& unopenable);

// "No camera found", then, when some video node may not be opened, which one and that the user
// needs the "video" group.
std::string NoCameraFoundText(const std::vector<std::filesystem::path>& unopenable);

// The camera `name` is none of `names`: the line naming it (quoted, control characters escaped)
// and the cameras there are, one a line, or that there is none; the advice above last.
std::string UnknownCameraText(const std::string& name, const std::vector<std::string>& names,
                              const std::vector<std::filesystem::path>& unopenable);

}  // namespace avc
