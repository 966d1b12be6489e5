// USB hot-plug events on a watcher thread, handed to the delegate on the interface's run loop.
#include "VirtualCamera/VLUSBWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "WideText.h"
#include "usb/hotplug_monitor.h"
#include "utils/os.h"
#include "vmo_api.h"
#include "xpc/run_loop.h"

struct VLUSBWatcher::Shared {
  std::weak_ptr<VLUSBWatcherDelegate> delegate;
  std::atomic<bool> alive{true};
};

VLUSBWatcher::VLUSBWatcher(std::weak_ptr<VLUSBWatcherDelegate> delegate, xpc::RunLoop* runLoop, MonitorFactory factory)
    : shared_(std::make_shared<Shared>()), runLoop_(runLoop), factory_(std::move(factory)) {
  shared_->delegate = std::move(delegate);
}

VLUSBWatcher::~VLUSBWatcher() {
  // Events already posted to the run loop go nowhere from now on.
  shared_->alive = false;
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void VLUSBWatcher::deliver(std::function<void(VLUSBWatcherDelegate&)> call) {
  auto run = [shared = shared_, call = std::move(call)] {
    if (!shared->alive) return;
    if (auto d = shared->delegate.lock()) call(*d);
  };
  if (runLoop_) runLoop_->post(std::move(run));
  else run();
}

void VLUSBWatcher::arrivals(size_t) {
  // Once per batch, also for an empty one: the interface reads the whole list again anyway.
  deliver([](VLUSBWatcherDelegate& d) { d.haveNewCamera(); });
}

void VLUSBWatcher::removals(const std::vector<std::string>& names) {
  for (const auto& name : names) deliver([name](VLUSBWatcherDelegate& d) { d.removedCamera(name); });
}

void VLUSBWatcher::listenForUSBEvents() {
  if (listening_) return;
  auto monitor = factory_ ? factory_() : usb::HotplugMonitor::createUdev();
  // A monitor the system refuses is skipped silently: no events arrive. The video handler's
  // start still runs, on the watcher's thread, which then only waits for its end.
  const bool watching = monitor && monitor->start();
  if (!watching && !videoDevices_) return;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return;
  listening_ = true;
  if (watching) {
    monitor_ = std::move(monitor);
    // The devices already present count as one batch of arrivals, reported at once.
    const size_t present = monitor_->present().size();
    if (auto d = shared_->delegate.lock()) {
      (void)present;
      d->haveNewCamera();
    }
  }
  thread_ = std::thread([this] { watchLoop(); });
}

void VLUSBWatcher::watchLoop() {
  vmo::os::NameCurThread("USB Watcher");
  if (videoDevices_) videoDevices_(true);
  for (;;) {
    const int monitorFd = monitor_ ? monitor_->fd() : -1;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {monitorFd, POLLIN, 0}};
    if (::poll(fds, monitorFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (!fds[1].revents) continue;
    // One wake-up is one batch: each run of arrivals gives one report, each removal its own.
    size_t added = 0;
    std::vector<std::string> removed;
    bool videoChanged = false;
    for (const auto& e : monitor_->read()) {
      // A video node is no USB device: a camera's own USB event reports it.
      if (e.subsystem != "usb") {
        videoChanged = videoChanged || e.subsystem == "video4linux";
        continue;
      }
      if (e.kind == usb::HotplugEvent::Added) {
        if (!removed.empty()) {
          removals(removed);
          removed.clear();
        }
        ++added;
      } else {
        if (added) {
          arrivals(added);
          added = 0;
        }
        removed.push_back(e.name);
      }
    }
    if (!removed.empty()) removals(removed);
    if (added) arrivals(added);
    if (videoChanged && videoDevices_) videoDevices_(false);
  }
}

std::vector<std::string> VLUSBWatcher::cameras() {
  // The names belong to the library until its next enumeration: one enumeration at a time.
  static std::mutex enumerating;
  std::lock_guard lk(enumerating);
  int32_t count = 0;
  wchar_t** names = nullptr;
  vmo_api_enumerate_cameras(&count, &names);
  std::vector<std::string> out;
  if (!names || count <= 0) return out;
  for (int32_t i = 0; i < count; ++i)
    if (names[i]) out.push_back(Zorvid::utf8FromWide(names[i]));
  return out;
}

std::vector<VLMediaDeviceModel> VLUSBWatcher::microphones() {
  // "CC-DD: id : name : playback N : capture N", one line per PCM device.
  std::vector<VLMediaDeviceModel> out;
  std::ifstream in("/proc/asound/pcm");
  std::string line;
  while (std::getline(in, line) && out.size() < 256) {
    if (line.find("capture") == std::string::npos) continue;
    const auto colon1 = line.find(':');
    const auto colon2 = colon1 == std::string::npos ? colon1 : line.find(':', colon1 + 1);
    const auto colon3 = colon2 == std::string::npos ? colon2 : line.find(':', colon2 + 1);
    if (colon3 == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.front() == ' ') s.erase(s.begin());
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    const std::string id = line.substr(0, colon1);
    const auto dash = id.find('-');
    if (dash == std::string::npos) continue;
    const std::string device = "hw:" + std::to_string(std::atoi(id.substr(0, dash).c_str())) + "," +
                               std::to_string(std::atoi(id.substr(dash + 1).c_str()));
    out.emplace_back(trim(line.substr(colon2 + 1, colon3 - colon2 - 1)), false, device);
  }
  return out;
}
