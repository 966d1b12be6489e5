// Filters the extraction library's camera names down to the cameras the application offers.
#pragma once

#include <string>
#include <vector>

class VLCameraUtils {
public:
  // Names offered whatever is attached.
  static const std::vector<std::string>& knownCameraNames();

  // True when the lower-case name holds a depth-camera keyword.
  static bool isDepthCamera(const std::string& name);
  // The names offered, in input order: depth cameras, known cameras, and USB capture devices
  // attached now under exactly that name.
  static std::vector<std::string> filter(const std::vector<std::string>& cameraNames);
  // Whether video devices are there that this user may not open (outside their "video" group):
  // why a machine with cameras can list none.
  static bool videoDevicesRefused();
  // A capture device's model identifier: USB ids as "VendorID_<n> ProductID_<n>" when it has them.
  static std::string modelIdentifier(bool hasUsbIds, unsigned vendorId, unsigned productId, const std::string& node);
};
