// One capture device as the device list reports it.
#pragma once

#include <cstdint>
#include <string>

namespace avc {

struct DeviceInfo {
  std::string uniqueId;     // stable while the device stays plugged into the same port
  std::string name;         // the device's own name, raw bytes as the driver gives them
  std::string node;         // the /dev node it is opened through (empty for in-memory devices)
  bool hasUsbIds = false;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

}  // namespace avc
