// Camera discovery: the known-camera tables, the USB and capture-device scan, renaming and ranking.
#include "cameras/CameraDiscovery.h"

#include <algorithm>
#include <regex>

#include "avcapture/device_provider.h"
#include "avcapture/device_root.h"
#include "usb/usb_devices.h"
#include "utils/utf8.h"
#include "vmolog.h"

namespace vmo {

namespace {

// Builds the camera list in two steps. ScanUsbCameras fills a CameraScanMap, first from the USB
// bus and then from the capture devices; BuildCameraList then normalises those names, drops
// streams that would repeat a camera, assigns type and index, and sorts. The scan order matters:
// the first entry of a name wins, so a depth camera found on USB keeps value 0 even if a capture
// device has the same name.
vmo::logapi::Logger gDiscoveryLog("velmora_api");

struct KnownUsbCamera {
  const char* vendorId;
  const char* productId;
  const wchar_t* name;
};

constexpr KnownUsbCamera kKnownUsbCameras[] = {
    {"045e", "02bf", L"Microsoft Kinect"},     {"045e", "02b0", L"Microsoft Kinect"},
    {"045e", "02ae", L"Microsoft Kinect"},     {"1d27", "0600", L"Asus Xtion Live Pro"},
    {"1d27", "0601", L"Asus Xtion Live Pro"},  {"1d27", "0609", L"PrimeSense Carmine"},
    {"1d27", "0500", L"PrimeSense Carmine"},   {"8086", "0a66", L"Intel RealSense F200"},
    {"8086", "0ad3", L"Intel RealSense 415"},  {"8086", "0b07", L"Intel RealSense 435"},
    {"8086", "0aa5", L"Intel RealSense SR300"},
};

// Looked up in this order, so a name holding two known names gets the first one's type.
constexpr std::pair<const wchar_t*, int32_t> kKnownCameraTypes[] = {
    {L"Intel RealSense 410a", 21}, {L"Intel RealSense 430", 21},   {L"Intel RealSense 435", 21},
    {L"Intel RealSense 415", 21},  {L"Intel RealSense SR300", 6},  {L"Intel RealSense F200", 6},
    {L"Microsoft Kinect", 2},      {L"Asus Xtion Live Pro", 2},    {L"PrimeSense Carmine", 2},
    {L"Logitech C922", 0},
};

// The position in this array is the rank, lowest first: 21 ranks 0 and 18 ranks 4. A type that is
// absent, such as 2, gets the array's length, 5, and sorts last.
constexpr int32_t kCameraTypeRank[] = {21, 6, 1, 0, 18};

int rankOf(int32_t type) {
  for (size_t i = 0; i < std::size(kCameraTypeRank); ++i)
    if (kCameraTypeRank[i] == type) return int(i);
  return int(std::size(kCameraTypeRank));
}

// std::stoul throws on text that is not hexadecimal, so table entries must be plain hex digits:
// "1d27" gives 7463.
uint16_t hexId(const char* text) { return uint16_t(std::stoul(text, nullptr, 16)); }

}  // namespace

bool CameraScanMap::add(const std::wstring& name, int32_t value) {
  if (contains(name)) return false;
  entries_.emplace_back(name, value);
  return true;
}

bool CameraScanMap::contains(const std::wstring& name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
}

CameraScanResult ScanUsbCameras(CameraScanMap& scanMap) {
  CameraScanResult result;
  const avc::DeviceRoot root = avc::DeviceRoot::Current();

  std::vector<usb::Device> usbDevices;
  result.usbScanned = usb::ScanDevices(root.sys, usbDevices);
  if (!result.usbScanned) VMOLOG(gDiscoveryLog, 4, "USB devices cannot be read; known depth cameras are not listed");
  for (const usb::Device& d : usbDevices) {
    // Several product ids share one name, and add() ignores a repeat, so two matching Kinect ids
    // leave a single entry.
    for (const KnownUsbCamera& k : kKnownUsbCameras) {
      if (d.ids.vendorId == hexId(k.vendorId) && d.ids.productId == hexId(k.productId)) {
        scanMap.add(k.name, 0);
        break;
      }
    }
  }

  // The capture devices are listed whatever became of the USB scan.
  std::vector<avc::DeviceInfo> devices;
  result.captureListed = avc::CurrentProvider()->list(devices);
  if (!result.captureListed) VMOLOG(gDiscoveryLog, 4, "capture devices cannot be fully read");
  // The value is the position in the device list, not in the map. Devices A, A, B give A=0 and
  // B=2, because a rejected duplicate still uses up its position.
  for (size_t n = 0; n < devices.size(); ++n)
    scanMap.add(text::DecodeUtf8(devices[n].name, kMaxCameraNameChars), int32_t(n));
  return result;
}

std::vector<ListedCamera> BuildCameraList(const CameraScanMap& scanMap) {
  static const std::wstring kVendorPrefix = L"Intel(R) RealSense(TM)";
  static const std::wstring kShortPrefix = L"Intel RealSense";
  const std::wregex depthPattern(L".*?realsense.*?(410a|415|430|435).*?depth$",
                                 std::regex::ECMAScript | std::regex::icase);
  const std::wregex colourPattern(L".*?realsense.*?(410a|415|430|435).*?rgb",
                                  std::regex::ECMAScript | std::regex::icase);

  std::vector<ListedCamera> list;
  for (const auto& [scanned, value] : scanMap.entries()) {
    // The patterns backtrack: outside text is bounded before it meets them.
    std::wstring name = scanned.substr(0, kMaxCameraNameChars);
    int32_t index = value;
    // Must run before the table lookup, whose names use the short prefix: "Intel(R) RealSense(TM)
    // 430" becomes "Intel RealSense 430".
    if (auto pos = name.find(kVendorPrefix); pos != std::wstring::npos)
      name.replace(pos, kVendorPrefix.size(), kShortPrefix);
    std::wsmatch m;
    if (std::regex_match(name, m, depthPattern)) {
      // "Intel RealSense Depth Camera 435 Depth" captures "435" and becomes "Intel RealSense 435".
      // The text is built separately because m refers into name, which the assignment below
      // changes.
      std::wstring model = L"Intel RealSense " + m[1].str();
      if (scanMap.contains(model)) continue;  // already found on USB
      name = model;
    } else if (std::regex_match(name, colourPattern)) {
      // The colour stream of a listed depth model is not a camera of its own here.
      continue;
    }
    if (name.empty()) continue;

    int32_t type = 18;
    bool known = false;
    for (const auto& [knownName, knownType] : kKnownCameraTypes) {
      if (name.find(knownName) != std::wstring::npos) {
        type = knownType;
        known = true;
        break;
      }
    }
    if (known) {
      // Other known types keep the scanned value as index.
      if (type == 21) index = 0;
    } else {
      // Unknown cameras count from 1: capture position 0 gives type 18, index 1.
      index = value + 1;
    }
    // A later camera of the same name overwrites the table entry but is listed again.
    list.push_back({name, {type, index}, rankOf(type)});
  }
  // Stability keeps cameras of equal rank in scan order.
  std::stable_sort(list.begin(), list.end(), [](const ListedCamera& a, const ListedCamera& b) { return a.rank < b.rank; });
  return list;
}

}  // namespace vmo
