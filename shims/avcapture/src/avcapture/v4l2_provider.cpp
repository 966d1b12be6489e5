// V4L2 device list from sysfs: capture-capable video nodes, their names and USB ids.
#include "avcapture/v4l2_provider.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "avcapture/device_access.h"
#include "avcapture/v4l2_device.h"
#include "usb/usb_devices.h"
#include "vmolog.h"

namespace fs = std::filesystem;

namespace avc {

namespace {
vmo::logapi::Logger gV4l2ProviderLog("avcapture");

// Drivers give at most 32 bytes; a sysfs attribute read is capped well above that.
constexpr std::streamsize kMaxNameBytes = 256;

std::string readAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxNameBytes, '\0');
  in.read(text.data(), kMaxNameBytes);
  text.resize(size_t(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

V4l2Provider::V4l2Provider(DeviceRoot root) : fixedRoot_(true), root_(std::move(root)) {}

DeviceRoot V4l2Provider::root() const { return fixedRoot_ ? root_ : DeviceRoot::Current(); }

bool V4l2Provider::list(std::vector<DeviceInfo>& out) {
  out.clear();
  const DeviceRoot r = root();
  fs::path classDir = r.sys / "class" / "video4linux";
  std::error_code ec;
  fs::directory_iterator it(classDir, ec);
  // Without the video4linux class no V4L2 driver is loaded: no cameras, and not a failure.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  std::vector<std::pair<int, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    int n = VideoNodeNumber(it->path().filename().string());
    if (n >= 0) entries.emplace_back(n, it->path());
  }
  bool ok = !ec;
  std::sort(entries.begin(), entries.end());
  for (const auto& [n, entry] : entries) {
    fs::path node = r.dev / entry.filename();
    auto caps = r.probe ? r.probe(node) : QueryNodeCapabilities(node);
    if (!caps || !(*caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    DeviceInfo info;
    info.node = node.string();
    info.name = readAttribute(entry / "name");
    fs::path device = fs::weakly_canonical(entry / "device", ec);
    if (ec) device = entry;
    if (auto ids = usb::FindDeviceIdsAbove(r.sys, device)) {
      info.hasUsbIds = true;
      info.vendorId = ids->vendorId;
      info.productId = ids->productId;
    }
    // The port path of the device plus the node's index within it stays the same across boots
    // while the node number may not.
    fs::path rel = device.lexically_relative(fs::weakly_canonical(r.sys, ec));
    std::string index = readAttribute(entry / "index");
    info.uniqueId = "v4l2:" + rel.generic_string() + "#" + (index.empty() ? entry.filename().string() : index);
    out.push_back(std::move(info));
  }
  if (!ok) VMOLOG(gV4l2ProviderLog, 4, "cannot read " << classDir.string());
  return ok;
}

std::unique_ptr<CaptureDevice> V4l2Provider::open(const DeviceInfo& device) {
  if (device.node.empty()) return nullptr;
  return V4l2Device::Open(device.node);
}

}  // namespace avc
