// V4L2 capture node: VIDIOC_* format negotiation, mmap streaming and controls.
#include "avcapture/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include "vmolog.h"

namespace avc {

namespace {
// Drives one capture node from opening to teardown. Opening checks the node, builds the format
// list and reads the format in force, in that order, because the last step looks things up in the
// list. Reading starts the stream on demand, waits for a filled buffer, lends it to the caller's
// function and queues it again. A format change stops the stream first and restarts it afterwards
// if it was running. Once a call shows that the device has left, a flag that is never cleared
// makes later reads report it without touching the node.
vmo::logapi::Logger gV4l2DeviceLog("avcapture");

constexpr unsigned kBufferCount = 4;
// Larger than any camera frame we accept; a driver reporting more is not trusted.
constexpr size_t kMaxBufferBytes = size_t(64) << 20;
constexpr int kMaxV4l2Dimension = 8192;

// EIO counts as a departure too, so a single I/O error on dequeue or requeue ends this object's
// use for good.
bool errnoMeansGone(int e) { return e == ENODEV || e == ENXIO || e == EIO; }

// The standard sizes tried inside a stepwise or continuous size range.
constexpr int kStandardSizes[][2] = {{320, 240}, {640, 360}, {640, 480}, {960, 540},
                                     {1024, 768}, {1280, 720}, {1920, 1080}};
}  // namespace

std::unique_ptr<V4l2Device> V4l2Device::Open(const std::string& node) {
  // O_NONBLOCK makes a dequeue with nothing ready return EAGAIN instead of blocking, which leaves
  // poll in read() as the one place that waits for a frame.
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    VMOLOG(gV4l2DeviceLog, 3, "cannot open " << node << ": " << std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<V4l2Device> dev(new V4l2Device(fd, node));
  struct stat st {};
  // From here on an early return destroys dev, whose destructor closes the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
  v4l2_capability cap{};
  if (dev->xioctl(VIDIOC_QUERYCAP, &cap) != 0) return nullptr;
  // capabilities covers the whole physical device, while device_caps covers this node alone. A
  // camera's metadata node can therefore show video capture in the first and not in the second, so
  // the second is used when the driver fills it in.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    VMOLOG(gV4l2DeviceLog, 3, node << " cannot stream video capture");
    return nullptr;
  }
  dev->enumerateFormats();
  if (!dev->readCurrentFormat()) {
    VMOLOG(gV4l2DeviceLog, 3, node << " has no format we can read");
    return nullptr;
  }
  return dev;
}

V4l2Device::V4l2Device(int fd, std::string node) : fd_(fd), node_(std::move(node)) {}

V4l2Device::~V4l2Device() {
  // Stopping must come before the close, since it still issues ioctls on the descriptor.
  stop();
  if (fd_ >= 0) ::close(fd_);
}

int V4l2Device::xioctl(unsigned long request, void* arg) const {
  int r;
  do r = ::ioctl(fd_, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

void V4l2Device::enumerateFormats() {
  formats_.clear();
  // The driver ends each list by failing the call; the fixed limits here and below end the loops
  // even if it never does.
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc fd{};
    fd.index = i;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_ENUM_FMT, &fd) != 0) break;
    if (!IsSupportedFourcc(fd.pixelformat)) continue;
    std::vector<std::pair<int, int>> sizes;
    for (uint32_t s = 0; s < 256; ++s) {
      v4l2_frmsizeenum fs{};
      fs.index = s;
      fs.pixel_format = fd.pixelformat;
      if (xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(int(fs.discrete.width), int(fs.discrete.height));
      } else {
        const auto& sw = fs.stepwise;
        for (const auto& std : kStandardSizes) {
          uint32_t w = uint32_t(std[0]), h = uint32_t(std[1]);
          if (w < sw.min_width || w > sw.max_width || h < sw.min_height || h > sw.max_height) continue;
          // A size must lie on the driver's grid, counted from the minimum. With a minimum height
          // of 32 and a step of 16, 360 fails because 328 % 16 is 8, while 480 passes because 448
          // % 16 is 0. A zero step skips the test.
          if (sw.step_width && (w - sw.min_width) % sw.step_width) continue;
          if (sw.step_height && (h - sw.min_height) % sw.step_height) continue;
          sizes.emplace_back(std[0], std[1]);
        }
        // A stepwise or continuous range is described whole by index 0, so there is nothing
        // further to ask.
        break;
      }
    }
    for (auto [w, h] : sizes) {
      if (w <= 0 || h <= 0 || w > kMaxV4l2Dimension || h > kMaxV4l2Dimension) continue;
      double fps = 0;
      for (uint32_t k = 0; k < 64; ++k) {
        v4l2_frmivalenum fi{};
        fi.index = k;
        fi.pixel_format = fd.pixelformat;
        fi.width = uint32_t(w);
        fi.height = uint32_t(h);
        if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi) != 0) break;
        // An interval is seconds per frame, so the shortest one gives the highest rate: 1/30
        // becomes 30 fps. For a range that is its minimum. When no interval is reported fps stays
        // 0, which setFormat() takes as no rate to ask for.
        const v4l2_fract& f = fi.type == V4L2_FRMIVAL_TYPE_DISCRETE ? fi.discrete : fi.stepwise.min;
        if (f.numerator) fps = std::max(fps, double(f.denominator) / f.numerator);
        if (fi.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      formats_.push_back({fd.pixelformat, w, h, fps});
    }
  }
}

bool V4l2Device::readCurrentFormat() {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(VIDIOC_G_FMT, &fmt) != 0) return false;
  const v4l2_pix_format& p = fmt.fmt.pix;
  if (!IsSupportedFourcc(p.pixelformat) || p.width == 0 || p.height == 0 || p.width > kMaxV4l2Dimension ||
      p.height > kMaxV4l2Dimension) {
    // The driver's current format is one we cannot convert: fall back to one we can.
    auto f = DefaultFormat(formats_);
    return f && setFormat(*f);
  }
  // The rate starts at 0 and is filled in only if the enumerated list holds the same format and
  // size.
  current_ = {p.pixelformat, int(p.width), int(p.height), 0};
  for (const FormatDesc& f : formats_)
    if (f.fourcc == current_.fourcc && f.width == current_.width && f.height == current_.height)
      current_.maxFps = f.maxFps;
  bytesPerLine_ = int(p.bytesperline);
  imageSize_ = p.sizeimage;
  return true;
}

bool V4l2Device::setFormat(const FormatDesc& want) {
  if (!IsSupportedFourcc(want.fourcc) || want.width <= 0 || want.height <= 0) return false;
  bool wasStreaming = streaming_;
  // Drivers refuse a format change while buffers are allocated, so the stream and its buffers go
  // first.
  stop();
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = uint32_t(want.width);
  fmt.fmt.pix.height = uint32_t(want.height);
  fmt.fmt.pix.pixelformat = want.fourcc;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  // VIDIOC_S_FMT may succeed yet adjust the request: asking for 1920x1080 and being given 1280x720
  // counts as a failure here.
  bool ok = xioctl(VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == want.fourcc &&
            int(fmt.fmt.pix.width) == want.width && int(fmt.fmt.pix.height) == want.height;
  if (ok) {
    current_ = want;
    bytesPerLine_ = int(fmt.fmt.pix.bytesperline);
    imageSize_ = fmt.fmt.pix.sizeimage;
    if (want.maxFps > 0) {
      // Ask for the fastest rate the format offers; drivers keep the last rate otherwise.
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe.numerator = 1000;
      // The rate is sent as an interval in thousandths, rounded to nearest: 7.5 fps becomes
      // 1000/7500. The call's result is ignored, so a refused rate does not fail the format
      // change.
      parm.parm.capture.timeperframe.denominator = uint32_t(want.maxFps * 1000 + 0.5);
      xioctl(VIDIOC_S_PARM, &parm);
    }
  } else {
    // The driver may have switched to something near; keep our view in step with it.
    readCurrentFormat();
  }
  // The result reports the format alone; if this restart fails, the next read() tries to start
  // again.
  if (wasStreaming) start();
  return ok;
}

bool V4l2Device::start() {
  if (streaming_) return true;
  if (gone_) return false;
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver writes back how many buffers it granted, which may differ from the request. With
  // fewer than two, none could be filled while another is being read.
  if (xioctl(VIDIOC_REQBUFS, &req) != 0 || req.count < 2) {
    VMOLOG(gV4l2DeviceLog, 4, node_ << ": cannot get capture buffers: " << std::strerror(errno));
    return false;
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (xioctl(VIDIOC_QUERYBUF, &buf) != 0 || buf.length == 0 || buf.length > kMaxBufferBytes) {
      releaseBuffers();
      return false;
    }
    void* p = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
    if (p == MAP_FAILED) {
      releaseBuffers();
      return false;
    }
    // Recorded before it is queued, so that releaseBuffers() also unmaps this one if queueing
    // fails.
    buffers_.push_back({p, buf.length});
    if (xioctl(VIDIOC_QBUF, &buf) != 0) {
      releaseBuffers();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(VIDIOC_STREAMON, &type) != 0) {
    VMOLOG(gV4l2DeviceLog, 4, node_ << ": cannot start streaming: " << std::strerror(errno));
    releaseBuffers();
    return false;
  }
  streaming_ = true;
  return true;
}

void V4l2Device::releaseBuffers() {
  // Unmapping comes first because a driver may refuse to free buffers that are still mapped; the
  // request for zero buffers then frees them.
  for (Buffer& b : buffers_) ::munmap(b.start, b.length);
  buffers_.clear();
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  xioctl(VIDIOC_REQBUFS, &req);
}

void V4l2Device::stop() {
  if (!streaming_) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The result is ignored so that the mappings are released even when the device has already left.
  xioctl(VIDIOC_STREAMOFF, &type);
  releaseBuffers();
  streaming_ = false;
}

ReadStatus V4l2Device::read(int timeoutMs, const std::function<void(const RawFrame&)>& consume) {
  if (gone_) return ReadStatus::Gone;
  if (!streaming_ && !start()) return gone_ ? ReadStatus::Gone : ReadStatus::Error;
  pollfd pfd{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&pfd, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  if (r == 0) return ReadStatus::Timeout;
  if (r < 0) return ReadStatus::Error;
  if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    // uvcvideo reports an unplugged camera as an error on the node.
    v4l2_buffer probe{};
    probe.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    probe.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_DQBUF, &probe) != 0 && errnoMeansGone(errno)) {
      gone_ = true;
      VMOLOG(gV4l2DeviceLog, 4, node_ << " disappeared");
      return ReadStatus::Gone;
    }
    if (probe.index < buffers_.size()) xioctl(VIDIOC_QBUF, &probe);
    return ReadStatus::Error;
  }
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  if (xioctl(VIDIOC_DQBUF, &buf) != 0) {
    // Poll woke but no buffer was ready, which is treated like a wait that ran out.
    if (errno == EAGAIN) return ReadStatus::Timeout;
    if (errnoMeansGone(errno)) {
      gone_ = true;
      VMOLOG(gV4l2DeviceLog, 4, node_ << " disappeared");
      return ReadStatus::Gone;
    }
    return ReadStatus::Error;
  }
  ReadStatus status = ReadStatus::Error;
  // A damaged, empty or oversized buffer is not shown to the caller and yields Error, but it still
  // goes back to the driver below.
  if (buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) && buf.bytesused > 0 &&
      buf.bytesused <= buffers_[buf.index].length) {
    RawFrame f;
    f.fourcc = current_.fourcc;
    f.width = current_.width;
    f.height = current_.height;
    // YUYV rows may carry padding, so the driver's stride is passed on; MJPEG data has no rows and
    // gets 0.
    f.bytesPerLine = current_.fourcc == kFourccYuyv ? bytesPerLine_ : 0;
    f.data = static_cast<const uint8_t*>(buffers_[buf.index].start);
    f.size = buf.bytesused;
    f.sequence = buf.sequence;
    // Stamped with the steady clock at dequeue, not with the driver's own buffer time.
    f.timestampNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The frame points straight into the mapped buffer, so its data is valid only during this
    // call. The requeue must come after it, or the driver could overwrite the picture while it is
    // being read.
    consume(f);
    status = ReadStatus::Frame;
  }
  // A departure noticed here is reported by the next read(); this one still returns the status of
  // the frame it has.
  if (xioctl(VIDIOC_QBUF, &buf) != 0 && errnoMeansGone(errno)) gone_ = true;
  return status;
}

bool V4l2Device::queryControl(uint32_t id, ControlRange& range) {
  v4l2_queryctrl q{};
  q.id = id;
  if (xioctl(VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return false;
  range = {q.minimum, q.maximum, q.step, q.default_value};
  return true;
}

bool V4l2Device::getControl(uint32_t id, int32_t& value) {
  v4l2_control c{};
  c.id = id;
  if (xioctl(VIDIOC_G_CTRL, &c) != 0) return false;
  value = c.value;
  return true;
}

bool V4l2Device::setControl(uint32_t id, int32_t value) {
  v4l2_control c{};
  c.id = id;
  c.value = value;
  return xioctl(VIDIOC_S_CTRL, &c) == 0;
}

}  // namespace avc
