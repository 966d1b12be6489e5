// A throw-away sysfs and /dev tree with USB devices and video nodes, for discovery tests.
#pragma once

#include <linux/videodev2.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "avcapture/device_root.h"

namespace testing_fixture {

namespace fs = std::filesystem;

class SysfsTree {
public:
  SysfsTree() {
    std::string tmpl = (fs::temp_directory_path() / "sysfs_XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    fs::create_directories(sys() / "bus" / "usb" / "devices");
    fs::create_directories(sys() / "class" / "video4linux");
    fs::create_directories(dev());
    fs::create_directories(hub());
    captures_ = std::make_shared<std::set<std::string>>();
  }
  ~SysfsTree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  fs::path sys() const { return root_ / "sys"; }
  fs::path dev() const { return root_ / "dev"; }
  fs::path hub() const { return sys() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1"; }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // A USB device at a hub port ("1-2"), listed on the bus; ids as sysfs writes them.
  fs::path addUsbDevice(const std::string& port, const std::string& vid, const std::string& pid) {
    fs::path d = hub() / port;
    write(d / "idVendor", vid + "\n");
    write(d / "idProduct", pid + "\n");
    fs::create_directory_symlink(fs::relative(d, sys() / "bus" / "usb" / "devices"),
                                 sys() / "bus" / "usb" / "devices" / port);
    return d;
  }

  // A video node /dev/video<n> whose device is `deviceDir` (e.g. a USB interface folder).
  void addVideoNode(int n, const std::string& name, const fs::path& deviceDir, bool capture, int index = 0) {
    std::string node = "video" + std::to_string(n);
    fs::path entry = sys() / "class" / "video4linux" / node;
    fs::create_directories(deviceDir);
    write(entry / "name", name + "\n");
    write(entry / "index", std::to_string(index) + "\n");
    fs::create_directory_symlink(fs::relative(deviceDir, entry), entry / "device");
    write(dev() / node, "");
    if (capture) captures_->insert(node);
  }

  // A camera on USB: the device at `port`, its interface and one capture node.
  void addUsbCamera(int n, const std::string& name, const std::string& port, const std::string& vid,
                    const std::string& pid) {
    fs::path d = addUsbDevice(port, vid, pid);
    addVideoNode(n, name, d / (port + ":1.0"), true);
  }

  avc::DeviceRoot deviceRoot() const {
    avc::DeviceRoot r;
    r.sys = sys();
    r.dev = dev();
    auto caps = captures_;
    r.probe = [caps](const fs::path& node) -> std::optional<uint32_t> {
      if (!fs::exists(node)) return std::nullopt;
      return caps->count(node.filename().string()) ? uint32_t(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
                                                   : uint32_t(V4L2_CAP_META_CAPTURE);
    };
    return r;
  }

private:
  fs::path root_;
  std::shared_ptr<std::set<std::string>> captures_;
};

}  // namespace testing_fixture
