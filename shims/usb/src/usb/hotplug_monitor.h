// USB and video device arrivals and removals: one interface, a libudev back end, and fakes in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace usb {

struct HotplugEvent {
  enum Kind { Added, Removed };
  Kind kind = Added;
  std::string sysPath;  // the device's sysfs path, its identity between arrival and removal
  std::string name;     // the device's product name (what a device registry would call it)
  // "usb" for a USB device; "video4linux" for a video node ("video10"), whose name is the node's:
  // loopback devices come and go with their module, not with USB.
  std::string subsystem = "usb";
};

class HotplugMonitor {
public:
  virtual ~HotplugMonitor() = default;
  // Starts receiving events; false when the system refuses (no events will come).
  virtual bool start() = 0;
  // The USB devices present now (no video nodes).
  virtual std::vector<HotplugEvent> present() = 0;
  // Readable (poll) while events wait.
  virtual int fd() const = 0;
  // Every event waiting now, in order; never blocks.
  virtual std::vector<HotplugEvent> read() = 0;

  // USB devices (not their interfaces) and video nodes through a udev monitor.
  static std::unique_ptr<HotplugMonitor> createUdev();
};

}  // namespace usb
