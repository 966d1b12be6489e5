// USB devices and their vendor and product ids, read from sysfs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace usb {

struct DeviceIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

struct Device {
  std::string sysName;  // the bus entry's name, e.g. "1-1.2"
  DeviceIds ids;
};

// Parses a sysfs id attribute: exactly four hexadecimal digits, optionally followed by a newline.
std::optional<uint16_t> ParseIdText(const std::string& text);

// The ids of the USB device whose sysfs folder is `dir` (it holds "idVendor" and "idProduct").
std::optional<DeviceIds> ReadDeviceIds(const std::filesystem::path& dir);

// Walks up from `dir` (a device folder below `sysRoot`) to the first folder that carries USB ids;
// never leaves `sysRoot`.
std::optional<DeviceIds> FindDeviceIdsAbove(const std::filesystem::path& sysRoot,
                                            const std::filesystem::path& dir);

// Every USB device under `sysRoot`/bus/usb/devices that has both ids, sorted by entry name.
// A machine without a USB bus (no such folder) has no devices and succeeds; false when the folder
// exists but cannot be read.
bool ScanDevices(const std::filesystem::path& sysRoot, std::vector<Device>& out);

}  // namespace usb
