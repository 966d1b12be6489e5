// The process-wide device root and the real capability probe.
#include "avcapture/device_root.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace avc {

namespace {
std::mutex gRootMutex;
DeviceRoot& rootStorage() {
  static DeviceRoot root;
  return root;
}
}  // namespace

DeviceRoot DeviceRoot::Current() {
  std::lock_guard<std::mutex> lock(gRootMutex);
  return rootStorage();
}

void DeviceRoot::SetCurrent(DeviceRoot root) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  rootStorage() = std::move(root);
}

void DeviceRoot::ResetCurrent() { SetCurrent(DeviceRoot{}); }

std::optional<uint32_t> QueryNodeCapabilities(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uint32_t> caps;
  struct stat st {};
  // Only character devices get an ioctl: a stray regular file or FIFO named video* is not a camera.
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    v4l2_capability cap{};
    int r;
    do r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    while (r < 0 && errno == EINTR);
    if (r == 0) caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  }
  ::close(fd);
  return caps;
}

}  // namespace avc
