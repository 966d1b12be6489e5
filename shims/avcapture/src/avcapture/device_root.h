// Where device discovery looks: the sysfs and /dev roots, and how a node's capabilities are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace avc {

// The V4L2 device capabilities of a node (VIDIOC_QUERYCAP, the node's own caps), or nothing
// when the node is not a V4L2 device that can be opened.
using CapabilityProbe = std::function<std::optional<uint32_t>(const std::filesystem::path& node)>;
// Whether the node is a device that this user may not open for capture; empty: the real check.
using RefusalProbe = std::function<bool(const std::filesystem::path& node)>;

struct DeviceRoot {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
  CapabilityProbe probe;  // empty: the real ioctl on the node
  RefusalProbe refused;   // empty: the real access check on the node

  // The process-wide root that the default device provider and discovery read. Tests point it at
  // a fixture tree; the real system paths are the default.
  static DeviceRoot Current();
  static void SetCurrent(DeviceRoot root);
  static void ResetCurrent();
};

// The real probe: opens the node (character devices only), asks VIDIOC_QUERYCAP, closes it.
std::optional<uint32_t> QueryNodeCapabilities(const std::filesystem::path& node);

}  // namespace avc
