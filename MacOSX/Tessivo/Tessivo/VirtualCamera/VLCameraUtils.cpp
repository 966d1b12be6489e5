// The camera names the application offers: depth cameras, known cameras, attached USB cameras.
#include "VirtualCamera/VLCameraUtils.h"

#include <algorithm>

#include "Helpers/DepthCameraNames.h"
#include "Services/QQelvoWrapper.h"
#include "avcapture/device_access.h"
#include "avcapture/device_provider.h"

// Narrows a list of camera names to those passing at least one of three tests: a depth-camera
// name, an exact entry in a fixed table, or the name of an attached device with USB ids. The
// filter runs these tests through the other helpers, while the check for refused video nodes
// stands apart. The table is built on first use and shared by later calls.
const std::vector<std::string>& VLCameraUtils::knownCameraNames() {
  static const std::vector<std::string> k = {
      "Asus Xtion Live Pro",
      "HD Pro Webcam C920",
      "Intel RealSense 410a",
      "Intel RealSense 415",
      "Intel RealSense 430",
      "Intel RealSense 435",
      "Intel RealSense F200",
      "Intel RealSense SR300",
      "Intel(R) RealSense(TM) 410a RGB",
      "Intel(R) RealSense(TM) 410a with RGB Module RGB",
      "Intel(R) RealSense(TM) 415 RGB",
      "Intel(R) RealSense(TM) 430 RGB",
      "Intel(R) RealSense(TM) 430 with RGB Module RGB",
      "Intel(R) RealSense(TM) 435 RGB",
      "Intel(R) RealSense(TM) 435 with RGB Module RGB",
      "Logitech BRIO",
      "Logitech Webcam Pro 9000",
      "Microsoft Kinect",
      "PrimeSense Carmine",
  };
  return k;
}

bool VLCameraUtils::isDepthCamera(const std::string& name) { return tessivo::isDepthCameraName(name); }

std::string VLCameraUtils::modelIdentifier(bool hasUsbIds, unsigned vendorId, unsigned productId, const std::string& node) {
  // This prefix has neither marker that filter searches for, so a device without USB ids passes
  // only by its name.
  if (!hasUsbIds) return "V4L2 " + node;
  // Ids are written in decimal: vendor 0x046d appears as VendorID_1133.
  return "UVC Camera VendorID_" + std::to_string(vendorId) + " ProductID_" + std::to_string(productId);
}

bool VLCameraUtils::videoDevicesRefused() {
  const std::vector<std::string> refused = avc::RefusedVideoNodes();
  for (const auto& node : refused) TQ_LOG_DEBUG("Video device this user may not open: " + node);
  return !refused.empty();
}

std::vector<std::string> VLCameraUtils::filter(const std::vector<std::string>& cameraNames) {
  std::string list = "(";
  for (size_t i = 0; i < cameraNames.size(); ++i) list += (i ? ", " : "") + cameraNames[i];
  TQ_LOG_DEBUG("Camera from UE: " + list + ")");

  std::vector<std::string> attached;
  std::vector<avc::DeviceInfo> devices;
  // Without a provider the device list stays empty and only the two name tests can pass.
  if (auto provider = avc::CurrentProvider()) provider->list(devices);
  for (const auto& d : devices) {
    const std::string model = modelIdentifier(d.hasUsbIds, d.vendorId, d.productId, d.node);
    TQ_LOG_DEBUG("Validate camera name " + model);
    // These markers must match the wording in modelIdentifier, or attached USB cameras drop out.
    if (model.find("VendorID_") != std::string::npos && model.find("ProductID_") != std::string::npos)
      attached.push_back(d.name);
  }

  const auto& known = knownCameraNames();
  std::vector<std::string> out;
  // Input order and duplicates are kept; table and attached names must match exactly, including
  // case.
  for (const auto& name : cameraNames) {
    if (isDepthCamera(name) || std::find(known.begin(), known.end(), name) != known.end() ||
        std::find(attached.begin(), attached.end(), name) != attached.end())
      out.push_back(name);
  }
  return out;
}
