// Reports USB devices that arrive or leave, and video devices (loopback devices among them) to a
// handler of their own, and lists the cameras the extraction library knows.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualCamera/VLMediaDeviceModel.h"

namespace usb {
class HotplugMonitor;
}
namespace xpc {
class RunLoop;
}

class VLUSBWatcherDelegate {
public:
  virtual ~VLUSBWatcherDelegate() = default;
  virtual void haveNewCamera() = 0;
  // The removed device's name.
  virtual void removedCamera(const std::string& name) = 0;
};

class VLUSBWatcher {
public:
  using MonitorFactory = std::function<std::unique_ptr<usb::HotplugMonitor>()>;

  // Events are delivered on `runLoop` when given (the interface's main loop), else on the
  // watcher's own thread. The delegate is held weakly.
  explicit VLUSBWatcher(std::weak_ptr<VLUSBWatcherDelegate> delegate, xpc::RunLoop* runLoop = nullptr,
                        MonitorFactory factory = {});
  ~VLUSBWatcher();
  VLUSBWatcher(const VLUSBWatcher&) = delete;
  VLUSBWatcher& operator=(const VLUSBWatcher&) = delete;

  // Starts watching: one haveNewCamera at once (the devices already present), then one per batch
  // of arrivals and one removedCamera per device that leaves. A repeated call changes nothing.
  void listenForUSBEvents();

  // Runs on the watcher's own thread: once with true as watching starts, then with false after
  // each batch of video devices arriving or leaving (a loopback module loaded or unloaded). It
  // may block (it runs the service manager); USB events wait meanwhile. Set before listening.
  using VideoDevicesHandler = std::function<void(bool starting)>;
  void setVideoDevicesHandler(VideoDevicesHandler handler) { videoDevices_ = std::move(handler); }

  // The camera names the extraction library lists now, in its order.
  static std::vector<std::string> cameras();
  // The system's audio capture devices.
  static std::vector<VLMediaDeviceModel> microphones();

private:
  struct Shared;
  void watchLoop();
  void deliver(std::function<void(VLUSBWatcherDelegate&)> call);
  void arrivals(size_t count);
  void removals(const std::vector<std::string>& names);

  std::shared_ptr<Shared> shared_;
  xpc::RunLoop* runLoop_;
  MonitorFactory factory_;
  VideoDevicesHandler videoDevices_;
  std::unique_ptr<usb::HotplugMonitor> monitor_;
  int wakeFd_ = -1;
  std::thread thread_;
  bool listening_ = false;
};
