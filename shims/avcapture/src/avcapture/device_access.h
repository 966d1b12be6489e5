// Video nodes this user may not open: why a machine with cameras can still list none (the nodes
// belong to the "video" group and the user is not in it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "avcapture/device_root.h"

namespace avc {

// "video12" -> 12; -1 for any other name.
int VideoNodeNumber(const std::string& name);

// The real check: a character device that this user may not open for reading and writing.
bool NodeRefused(const std::filesystem::path& node);

// The /dev/video<n> nodes under `root` that this user may not open, in node order; empty when
// there are none or /dev cannot be read.
std::vector<std::string> RefusedVideoNodes(const DeviceRoot& root = DeviceRoot::Current());

}  // namespace avc
