// Camera discovery: known USB depth cameras and the system's capture devices, renamed, typed and
// ordered for the camera list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cameras/CameraNameTable.h"

namespace vmo {

// Names found by the scan with their value (0 for a USB camera, the capture position otherwise),
// in the order found; the first entry of a name wins.
class CameraScanMap {
public:
  bool add(const std::wstring& name, int32_t value);  // false when the name is already there
  bool contains(const std::wstring& name) const;
  const std::vector<std::pair<std::wstring, int32_t>>& entries() const { return entries_; }

private:
  std::vector<std::pair<std::wstring, int32_t>> entries_;
};

struct CameraScanResult {
  bool usbScanned = false;      // the USB bus could be read
  bool captureListed = false;   // the capture-device list could be read
};

// Fills the map from the USB bus (known depth cameras) and the capture devices. A failure of one
// source does not stop the other; the result says which ones were read.
CameraScanResult ScanUsbCameras(CameraScanMap& scanMap);

struct ListedCamera {
  std::wstring name;
  CameraNameEntry entry;
  int rank = 0;
};

// Renames, drops, types and orders the scanned names (stable by rank).
std::vector<ListedCamera> BuildCameraList(const CameraScanMap& scanMap);

// Names are cut to this many characters before any pattern is applied.
constexpr size_t kMaxCameraNameChars = 256;

}  // namespace vmo
