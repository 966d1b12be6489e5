// USB and video node arrivals and removals from the udev monitor; USB names from the "product"
// attribute.
#include <libudev.h>

#include <map>
#include <memory>

#include "usb/hotplug_monitor.h"

namespace usb {
namespace {

// Names are kept to the length a device registry gives them.
constexpr size_t kMaxNameBytes = 128;
constexpr const char* kVideo = "video4linux";

// One overload per libudev type lets a single deleter serve every UdevPtr. Each overload gives
// back one reference, and unique_ptr does not call it for null, so a failed udev_*_new result
// needs no cleanup.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// libudev getters return null for a value the device lacks, and building a std::string from null
// is undefined. Null becomes the empty string here, which nameOf() takes as the sign to try its
// next source.
std::string text(const char* s) {
  std::string t = s ? s : "";
  if (t.size() > kMaxNameBytes) t.resize(kMaxNameBytes);
  return t;
}

class UdevHotplugMonitor : public HotplugMonitor {
public:
  bool start() override {
    udev_.reset(udev_new());
    if (!udev_) return false;
    // The "udev" source delivers an event after the udev rules have run, so properties they set,
    // such as ID_MODEL, can be read from the event's device.
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    // Both filters go in before receiving is enabled, so nothing unfiltered gets queued. A device
    // passes when it matches either one; the null devtype accepts any video4linux device.
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), kVideo, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
      // Without a monitor fd() gives -1 and read() gives nothing, while udev_ stays set, so
      // present() still works after this failure.
      monitor_.reset();
      return false;
    }
    return true;
  }

  std::vector<HotplugEvent> present() override {
    std::vector<HotplugEvent> out;
    if (!udev_) return out;
    UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "usb") < 0 ||
        udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
      return out;
    for (udev_list_entry* it = udev_enumerate_get_list_entry(e.get()); it; it = udev_list_entry_get_next(it)) {
      UdevPtr<udev_device> d(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(it)));
      // A device can be unplugged between the scan and this lookup; it is then left out.
      if (!d) continue;
      // Passing true also stores the name in names_, so a device that was plugged in before
      // monitoring began still has a name when it is removed.
      out.push_back({HotplugEvent::Added, text(udev_device_get_syspath(d.get())), nameOf(d.get(), true)});
    }
    return out;
  }

  int fd() const override { return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1; }

  std::vector<HotplugEvent> read() override {
    std::vector<HotplugEvent> out;
    if (!monitor_) return out;
    // The receive call returns null once the queue is empty, which ends the loop. Each device
    // reference is dropped at the end of its pass.
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
      const std::string action = text(udev_device_get_action(d.get()));
      if (text(udev_device_get_subsystem(d.get())) == kVideo) {
        // Actions other than "add" also map to Removed here, but the test below lets only "add"
        // and "remove" through.
        const auto kind = action == "add" ? HotplugEvent::Added : HotplugEvent::Removed;
        if (action == "add" || action == "remove")
          out.push_back({kind, text(udev_device_get_syspath(d.get())), text(udev_device_get_sysname(d.get())), kVideo});
        // Video nodes skip nameOf(), so names_ holds USB devices only.
        continue;
      }
      if (action == "add") out.push_back({HotplugEvent::Added, text(udev_device_get_syspath(d.get())), nameOf(d.get(), true)});
      else if (action == "remove")
        out.push_back({HotplugEvent::Removed, text(udev_device_get_syspath(d.get())), nameOf(d.get(), false)});
    }
    return out;
  }

private:
  // A removed device's attributes are gone: its name is the one seen at arrival, else what the
  // event itself carries.
  std::string nameOf(udev_device* d, bool arriving) {
    const std::string path = text(udev_device_get_syspath(d));
    std::string name;
    if (!arriving) {
      auto it = names_.find(path);
      if (it != names_.end()) {
        name = it->second;
        // Erasing keeps names_ from growing with every replug, and a later device at the same path
        // starts afresh.
        names_.erase(it);
        return name;
      }
    } else {
      name = text(udev_device_get_sysattr_value(d, "product"));
    }
    if (name.empty()) name = text(udev_device_get_property_value(d, "ID_MODEL"));
    if (name.empty()) name = text(udev_device_get_sysname(d));
    if (arriving) names_[path] = name;
    return name;
  }

  // Declared before monitor_, so on destruction the monitor is released first and its context
  // after it.
  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
  std::map<std::string, std::string> names_;
};

}  // namespace

std::unique_ptr<HotplugMonitor> HotplugMonitor::createUdev() { return std::make_unique<UdevHotplugMonitor>(); }

}  // namespace usb
