// USB devices driven by the test: a hot-plug monitor with the devices present at the start and
// batches of events pushed later (signalled through an eventfd as the udev socket would be), and
// the capture devices the system lists as attached.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "avcapture/device_provider.h"
#include "usb/hotplug_monitor.h"

namespace app_test {

struct FakeBus {
  std::mutex mu;
  std::vector<usb::HotplugEvent> present;
  std::vector<usb::HotplugEvent> waiting;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool startResult = true;
  FakeBus() = default;
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;
  ~FakeBus() { ::close(fd); }
  void push(std::vector<usb::HotplugEvent> batch) {
    std::lock_guard lk(mu);
    waiting.insert(waiting.end(), batch.begin(), batch.end());
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
};

class FakeMonitor : public usb::HotplugMonitor {
public:
  explicit FakeMonitor(FakeBus& bus) : bus_(bus) {}
  bool start() override { return bus_.startResult; }
  std::vector<usb::HotplugEvent> present() override {
    std::lock_guard lk(bus_.mu);
    return bus_.present;
  }
  int fd() const override { return bus_.fd; }
  std::vector<usb::HotplugEvent> read() override {
    std::lock_guard lk(bus_.mu);
    uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(bus_.fd, &v, sizeof v);
    return std::exchange(bus_.waiting, {});
  }

private:
  FakeBus& bus_;
};

inline usb::HotplugEvent usbAdded(const std::string& path, const std::string& name) {
  return {usb::HotplugEvent::Added, path, name};
}
inline usb::HotplugEvent usbRemoved(const std::string& path, const std::string& name) {
  return {usb::HotplugEvent::Removed, path, name};
}
// A video node ("video10") as the monitor reports it.
inline usb::HotplugEvent videoAdded(const std::string& node) {
  return {usb::HotplugEvent::Added, "/sys/devices/virtual/video4linux/" + node, node, "video4linux"};
}
inline usb::HotplugEvent videoRemoved(const std::string& node) {
  return {usb::HotplugEvent::Removed, "/sys/devices/virtual/video4linux/" + node, node, "video4linux"};
}

// Capture devices as the interface would see them attached.
class ListProvider : public avc::DeviceProvider {
public:
  explicit ListProvider(std::vector<avc::DeviceInfo> devices) : devices_(std::move(devices)) {}
  bool list(std::vector<avc::DeviceInfo>& out) override {
    out = devices_;
    return true;
  }
  std::unique_ptr<avc::CaptureDevice> open(const avc::DeviceInfo&) override { return nullptr; }

private:
  std::vector<avc::DeviceInfo> devices_;
};

}  // namespace app_test
