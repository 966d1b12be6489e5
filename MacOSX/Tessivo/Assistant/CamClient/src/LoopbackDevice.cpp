// The real v4l2loopback device of both writers, and who else has it open.
#include "LoopbackDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Zorvid {

namespace {

// The module's reader event (newer modules): its payload is the number of streaming readers.
constexpr uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;

// Compares device numbers rather than inodes, so a node removed and made again with the same
// numbers still matches. st_rdev means something only for device files, hence the S_ISCHR test
// first.
bool sameNode(const struct stat& a, const struct stat& node) { return S_ISCHR(a.st_mode) && a.st_rdev == node.st_rdev; }

// Whether a process (its /proc entry open as `pidFd`) has a descriptor whose link reads `target`.
// The links are read, never followed: following one stats the file in its own file system.
bool holdsNode(int pidFd, const std::string& target) {
  // Opened relative to pidFd, so the list belongs to the process whose owner countOpeners()
  // checked, even if its pid is reused meanwhile.
  const int dirFd = ::openat(pidFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;  // gone meanwhile, or not ours to read
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    // fdopendir() takes over the descriptor only when it succeeds; from then on closedir() closes
    // it.
    return false;
  }
  char link[PATH_MAX];
  bool found = false;
  while (!found) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dirFd, e->d_name, link, sizeof link);
    // readlinkat() adds no terminating zero, so the length is compared before the bytes:
    // "/dev/video1" (11) cannot match "/dev/video10" (12).
    found = n == static_cast<ssize_t>(target.size()) && std::memcmp(link, target.data(), target.size()) == 0;
  }
  ::closedir(dir);
  return found;
}

class V4l2Loopback : public LoopbackDevice {
public:
  // Takes ownership of `fd`, which the destructor closes. Asking for the initial event queues the
  // present count at once, so the first readers() call need not wait for a change. When the
  // subscription is refused, events_ stays false and readers() counts openers through /proc
  // instead.
  V4l2Loopback(int fd, std::string path, std::string node, const struct stat& st) : fd_(fd), path_(std::move(path)), node_(std::move(node)), st_(st) {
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
  DeviceFormat format() const override { return format_; }
  int readerEventFd() const override { return events_ ? fd_ : -1; }

  DeviceFormat setFormat(const DeviceFormat& wanted) override {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // A wanted format of size 0 sets nothing; the format in effect is only read back.
    if (wanted.size() > 0) {
      const bool yuv = wanted.pixelFormat != V4L2_PIX_FMT_BGR24 && wanted.pixelFormat != V4L2_PIX_FMT_RGB24;
      f.fmt.pix.width = static_cast<uint32_t>(wanted.width);
      f.fmt.pix.height = static_cast<uint32_t>(wanted.height);
      f.fmt.pix.pixelformat = wanted.pixelFormat;
      f.fmt.pix.field = V4L2_FIELD_NONE;
      f.fmt.pix.bytesperline = static_cast<uint32_t>(wanted.bytesPerLine());
      f.fmt.pix.sizeimage = static_cast<uint32_t>(wanted.size());
      // What our levels are, for readers that look: BT.601 limited range for YUV.
      f.fmt.pix.colorspace = yuv ? V4L2_COLORSPACE_SMPTE170M : V4L2_COLORSPACE_SRGB;
      f.fmt.pix.ycbcr_enc = yuv ? V4L2_YCBCR_ENC_601 : V4L2_YCBCR_ENC_DEFAULT;
      f.fmt.pix.quantization = yuv ? V4L2_QUANTIZATION_LIM_RANGE : V4L2_QUANTIZATION_FULL_RANGE;
      // S_FMT writes what the driver really chose back into f, so take() below must read f and not
      // `wanted`. After a refusal f is cleared and filled with the format still in effect.
      if (::ioctl(fd_, VIDIOC_S_FMT, &f) != 0) {
        f = v4l2_format{};
        f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        ::ioctl(fd_, VIDIOC_G_FMT, &f);
      }
    } else {
      ::ioctl(fd_, VIDIOC_G_FMT, &f);
    }
    take(f);
    // Readers show the rate the writer gives: a frame's time is its inverse.
    const int64_t num = wanted.rate.num(), den = wanted.rate.den();
    // V4L2 holds the frame time as two 32-bit numbers, so a rate that does not fit is not sent.
    // 30000/1001 frames a second becomes a time of 1001/30000. format_.rate changes only when the
    // driver accepts; otherwise the earlier rate stays.
    if (num > 0 && den > 0 && num <= UINT32_MAX && den <= UINT32_MAX) {
      v4l2_streamparm p{};
      p.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      p.parm.output.timeperframe.numerator = static_cast<uint32_t>(den);
      p.parm.output.timeperframe.denominator = static_cast<uint32_t>(num);
      if (::ioctl(fd_, VIDIOC_S_PARM, &p) == 0) format_.rate = wanted.rate;
    }
    return format_;
  }

  Write write(const uint8_t* data, size_t size) override {
    // Only a whole frame of exactly the size in effect is written, so a caller must follow the
    // format setFormat() returned.
    if (format_.size() == 0 || size != format_.size()) return Write::Failed;
    // The module's lines may be padded where ours are not.
    const size_t ours = format_.bytesPerLine(), theirs = stride_ ? stride_ : ours;
    if (theirs != ours) {
      // Planar YUV420 has chroma lines of another length than its luma lines, so the one-stride
      // copy below would misplace them. Lines shorter than ours have no room for the picture.
      if (format_.pixelFormat == V4L2_PIX_FMT_YUV420 || theirs < ours) return Write::Failed;
      const size_t rows = static_cast<size_t>(format_.height);
      packed_.resize(theirs * rows);
      for (size_t y = 0; y < rows; ++y) std::memcpy(packed_.data() + y * theirs, data + y * ours, ours);
      data = packed_.data();
      size = packed_.size();
    }
    for (;;) {
      const ssize_t n = ::write(fd_, data, size);
      if (n == static_cast<ssize_t>(size)) return Write::Done;
      // A frame cannot be continued by a second write, so a short count is a failure and the rest
      // is not sent.
      if (n >= 0) return Write::Failed;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EBUSY) return Write::Dropped;
      if (errno == ENODEV || errno == ENXIO || errno == EIO) return Write::Gone;
      return Write::Failed;
    }
  }

  int readers() override {
    struct stat now {};
    // Looks the path up anew: a node that vanished, or a path that now leads to another device,
    // counts as gone although fd_ is still open.
    if (::stat(path_.c_str(), &now) != 0 || !sameNode(now, st_)) return -1;
    if (!events_) {
      // changed() empties the event queue before the scan starts, so an open that happens during
      // the scan is still reported at the next call. Without news the last count is returned.
      if (watch_.changed()) openers_ = countOpeners("/proc", node_, ::getpid(), ::getuid());
      return openers_;
    }
    v4l2_event ev{};
    // Each event carries the full count, not a difference, so the last one wins: 2, 3, 1 gives 1.
    // With no event queued, streaming_ keeps its value.
    while (::ioctl(fd_, VIDIOC_DQEVENT, &ev) == 0) {
      if (ev.type != kClientUsageEvent) continue;
      uint32_t count = 0;
      std::memcpy(&count, ev.u.data, sizeof count);
      streaming_ = static_cast<int>(count);
    }
    // The loop ends only when the ioctl fails, so errno is that call's.
    if (errno == ENODEV) return -1;
    return streaming_;
  }

private:
  // v4l2_format carries no frame rate, so the known one is kept. A stride of 0 makes write() use
  // our own line length.
  void take(const v4l2_format& f) {
    const Fraction rate = format_.rate;
    format_ = DeviceFormat{f.fmt.pix.pixelformat, static_cast<int32_t>(f.fmt.pix.width), static_cast<int32_t>(f.fmt.pix.height), rate};
    stride_ = f.fmt.pix.bytesperline;
  }

  const int fd_;
  const std::string path_;
  const std::string node_;  // the path without links, as a reader's descriptor link reads
  const struct stat st_;
  bool events_ = false;
  int streaming_ = 0;  // these three only readers() touches
  // Built from node_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  NodeWatch watch_{node_};
  int openers_ = 0;
  DeviceFormat format_;
  size_t stride_ = 0;
  std::vector<uint8_t> packed_;
};

}  // namespace

NodeWatch::NodeWatch(const std::string& path) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ::close(fd_);
    // -1 marks a node that cannot be watched; changed() then answers true at every call, so the
    // caller scans each time.
    fd_ = -1;
  }
}

NodeWatch::~NodeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool NodeWatch::changed() {
  bool any = first_ || fd_ < 0;
  first_ = false;
  if (fd_ < 0) return any;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, events, sizeof events);
    if (n > 0) {
      // What the events say does not matter, only that there were some. Reading goes on until the
      // non-blocking descriptor is empty, so old events do not cause another scan later.
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

int countOpeners(const std::string& procRoot, const std::string& nodePath, pid_t self, uid_t uid) {
  const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return 0;
  DIR* proc = ::fdopendir(procFd);
  if (!proc) {
    ::close(procFd);
    return 0;
  }
  int count = 0;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips names that are not wholly a number, and the caller itself, whose own descriptor on the
    // device is no reader.
    if (*end || pid == self) continue;
    const int pidFd = ::openat(procFd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pidFd < 0) continue;
    // The entry's owner is the process's: a stat of /proc itself.
    struct stat st {};
    // A process counts once, however many descriptors it has on the node. The owner is compared
    // first, which spares the walk through other users' processes.
    if (::fstat(pidFd, &st) == 0 && st.st_uid == uid && holdsNode(pidFd, nodePath)) ++count;
    ::close(pidFd);
  }
  ::closedir(proc);
  return count;
}

// Until the device object is built, each failure after the open must close fd itself; the object
// then owns it.
std::unique_ptr<LoopbackDevice> openV4l2Loopback(const std::string& path, const std::string& label, std::string* why, bool blocking) {
  auto fail = [&](std::string text) -> std::unique_ptr<LoopbackDevice> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK));
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int e = errno;
    return fail(path + ": " + std::strerror(e) + (e == ENOENT ? " (is the v4l2loopback module loaded?)" : ""));
  }
  v4l2_capability cap{};
  struct stat node {};
  if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode) || ::ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    ::close(fd);
    return fail(path + " is not a video device");
  }
  // The card field may be filled to its last byte without a terminating zero, so the length is
  // bounded by the field.
  const std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  if (!label.empty() && card != label) {
    ::close(fd);
    return fail(path + " is the camera \"" + card + "\", not \"" + label + "\"");
  }
  // `capabilities` describes the whole device; when the flag is set, device_caps tells what this
  // one node can do.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
    ::close(fd);
    return fail(path + " takes no video output (is another program writing to it?)");
  }
  // A reader's descriptor link reads the node's path without links ("/dev/video10").
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) {
    const int e = errno;
    ::close(fd);
    return fail(path + ": " + std::strerror(e));
  }
  return std::make_unique<V4l2Loopback>(fd, path, resolved, node);
}

}  // namespace Zorvid
