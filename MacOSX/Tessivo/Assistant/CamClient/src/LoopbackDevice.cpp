// The real v4l2loopback device of the on-demand listener, and who else has a file open.
#include "LoopbackDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FrameSink.h"

namespace Zorvid {

namespace {

// The module's reader event (newer modules): its payload is the number of streaming readers.
constexpr uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

bool sameFile(const struct stat& a, const struct stat& target) {
  if (S_ISCHR(target.st_mode)) return S_ISCHR(a.st_mode) && a.st_rdev == target.st_rdev;
  return a.st_dev == target.st_dev && a.st_ino == target.st_ino;
}

bool holdsFile(int procFd, const char* pid, const struct stat& target) {
  const std::string fdDir = std::string(pid) + "/fd";
  const int dirFd = ::openat(procFd, fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;  // gone meanwhile, or not ours to read
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  bool found = false;
  while (!found) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    found = ::fstatat(dirFd, e->d_name, &st, 0) == 0 && sameFile(st, target);
  }
  ::closedir(dir);
  return found;
}

uint32_t fourccOfPixelFormat(uint32_t pix) {
  for (uint32_t code : {PixelFormatBGR24, PixelFormatRGB24, PixelFormatYUY2, PixelFormatUYVY, PixelFormatNV12, PixelFormatNV21})
    if (V4l2LoopbackSink::v4l2PixelFormat(code) == pix) return code;
  return 0;
}

class V4l2Loopback : public LoopbackDevice {
public:
  V4l2Loopback(int fd, std::string path, const struct stat& node) : fd_(fd), path_(std::move(path)), node_(node) {
    v4l2_event_subscription sub{};
    sub.type = kClientUsageEvent;
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    events_ = ::ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &sub) == 0;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (::ioctl(fd_, VIDIOC_G_FMT, &f) == 0) take(f);
  }
  ~V4l2Loopback() override { ::close(fd_); }

  std::string path() const override { return path_; }
  VideoFormat format() const override { return format_; }
  int readerEventFd() const override { return events_ ? fd_ : -1; }

  VideoFormat setFormat(const VideoFormat& wanted) override {
    const uint32_t pix = V4l2LoopbackSink::v4l2PixelFormat(wanted.fourcc());
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (pix && wanted.width() > 0 && wanted.height() > 0) {
      f.fmt.pix.width = static_cast<uint32_t>(wanted.width());
      f.fmt.pix.height = static_cast<uint32_t>(wanted.height());
      f.fmt.pix.pixelformat = pix;
      f.fmt.pix.field = V4L2_FIELD_NONE;
      f.fmt.pix.bytesperline = static_cast<uint32_t>(wanted.bypl(0));
      f.fmt.pix.sizeimage = static_cast<uint32_t>(wanted.size());
      f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
      if (::ioctl(fd_, VIDIOC_S_FMT, &f) == 0) {
        take(f);
        return format_;
      }
    }
    f = v4l2_format{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (::ioctl(fd_, VIDIOC_G_FMT, &f) == 0) take(f);
    return format_;
  }

  Write write(const uint8_t* data, size_t size) override {
    if (format_.size() == 0 || size != format_.size()) return Write::Failed;
    // Our lines are padded; the module's may not be.
    const size_t ours = format_.bypl(0), theirs = stride_ ? stride_ : ours;
    if (theirs != ours && format_.planes() == 1) {
      const size_t rows = static_cast<size_t>(format_.height()), line = std::min(ours, theirs);
      packed_.assign(theirs * rows, 0);
      for (size_t y = 0; y < rows; ++y) std::memcpy(packed_.data() + y * theirs, data + y * ours, line);
      data = packed_.data();
      size = packed_.size();
    }
    for (;;) {
      const ssize_t n = ::write(fd_, data, size);
      if (n == static_cast<ssize_t>(size)) return Write::Done;
      if (n >= 0) return Write::Failed;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EBUSY) return Write::Dropped;
      if (errno == ENODEV || errno == ENXIO || errno == EIO) return Write::Gone;
      return Write::Failed;
    }
  }

  int readers() override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || !sameFile(now, node_)) return -1;
    if (!events_) return countOpeners("/proc", node_, ::getpid(), ::getuid());
    v4l2_event ev{};
    while (::ioctl(fd_, VIDIOC_DQEVENT, &ev) == 0) {
      if (ev.type != kClientUsageEvent) continue;
      uint32_t count = 0;
      std::memcpy(&count, ev.u.data, sizeof count);
      streaming_ = static_cast<int>(count);
    }
    if (errno == ENODEV) return -1;
    return streaming_;
  }

private:
  void take(const v4l2_format& f) {
    format_ = VideoFormat(fourccOfPixelFormat(f.fmt.pix.pixelformat), static_cast<int32_t>(f.fmt.pix.width),
                          static_cast<int32_t>(f.fmt.pix.height));
    stride_ = f.fmt.pix.bytesperline;
  }

  int fd_;
  std::string path_;
  struct stat node_;
  bool events_ = false;
  int streaming_ = 0;
  VideoFormat format_;
  size_t stride_ = 0;
  std::vector<uint8_t> packed_;
};

}  // namespace

int countOpeners(const std::string& procRoot, const struct stat& target, pid_t self, uid_t uid) {
  const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return 0;
  DIR* proc = ::fdopendir(procFd);
  if (!proc) {
    ::close(procFd);
    return 0;
  }
  int count = 0;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid == self) continue;
    struct stat st {};
    if (::fstatat(procFd, e->d_name, &st, 0) != 0 || st.st_uid != uid) continue;
    if (holdsFile(procFd, e->d_name, target)) ++count;
  }
  ::closedir(proc);
  return count;
}

std::unique_ptr<LoopbackDevice> openV4l2Loopback(const std::string& path, const std::string& label, std::string* why) {
  auto fail = [&](std::string text) -> std::unique_ptr<LoopbackDevice> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return fail(path + ": " + std::strerror(e) + (e == ENOENT ? " (is the v4l2loopback module loaded?)" : ""));
  }
  v4l2_capability cap{};
  struct stat node {};
  if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode) || ::ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    ::close(fd);
    return fail(path + " is not a video device");
  }
  const std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  if (card != label) {
    ::close(fd);
    return fail(path + " is the camera \"" + card + "\", not \"" + label + "\"");
  }
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
    ::close(fd);
    return fail(path + " takes no video output (is another program writing to it?)");
  }
  return std::make_unique<V4l2Loopback>(fd, path, node);
}

}  // namespace Zorvid
