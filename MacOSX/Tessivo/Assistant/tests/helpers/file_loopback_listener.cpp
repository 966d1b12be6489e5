// The listener program over a stand-in for the v4l2loopback module: the "device" is a plain file,
// its readers are the processes that have that file open (found as for the real device), and every
// write is noted as a line in "<file>.writes", with pixels decoded to BGR as readers decode them
// (BT.601 limited range). Like the module, it keeps the format of its first frames while someone
// reads (but takes a new frame rate). Removing the file is the module going away.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "CamClientMain.h"

namespace {

using Zorvid::DeviceFormat;
using Zorvid::LoopbackDevice;

uint8_t clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// "B,G,R" of pixel (x, y) of a frame in `f`.
std::string pixelText(const DeviceFormat& f, const uint8_t* data, size_t x, size_t y) {
  const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
  int b = 0, g = 0, r = 0;
  auto fromYuv = [&](int yy, int u, int v) {
    const int c = 298 * (yy - 16), d = u - 128, e = v - 128;
    r = clamp((c + 409 * e + 128) >> 8);
    g = clamp((c - 100 * d - 208 * e + 128) >> 8);
    b = clamp((c + 516 * d + 128) >> 8);
  };
  switch (f.pixelFormat) {
    case V4L2_PIX_FMT_YUYV: {
      const uint8_t* p = data + y * 2 * w + (x & ~size_t(1)) * 2;
      fromYuv(p[(x & 1) * 2], p[1], p[3]);
      break;
    }
    case V4L2_PIX_FMT_YUV420: {
      const uint8_t* u = data + w * h;
      const uint8_t* v = u + w * h / 4;
      fromYuv(data[y * w + x], u[y / 2 * (w / 2) + x / 2], v[y / 2 * (w / 2) + x / 2]);
      break;
    }
    default: {
      const uint8_t* p = data + y * 3 * w + 3 * x;
      const bool rgb = f.pixelFormat == V4L2_PIX_FMT_RGB24;
      b = p[rgb ? 2 : 0], g = p[1], r = p[rgb ? 0 : 2];
    }
  }
  return std::to_string(b) + "," + std::to_string(g) + "," + std::to_string(r);
}

// Every pixel the same: repeating groups of the format's smallest unit, plane by plane.
bool uniform(const DeviceFormat& f, const uint8_t* data) {
  const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
  auto repeats = [](const uint8_t* p, size_t n, size_t unit) {
    for (size_t i = unit; i + unit <= n; i += unit)
      if (std::memcmp(p + i, p, unit) != 0) return false;
    return true;
  };
  if (f.pixelFormat == V4L2_PIX_FMT_YUV420)
    return repeats(data, w * h, 1) && repeats(data + w * h, w * h / 4, 1) && repeats(data + w * h * 5 / 4, w * h / 4, 1);
  return repeats(data, f.size(), f.pixelFormat == V4L2_PIX_FMT_YUYV || f.pixelFormat == V4L2_PIX_FMT_UYVY ? 4 : 3);
}

class FileLoopback : public LoopbackDevice {
public:
  FileLoopback(int fd, int notes, std::string path, std::string resolved, const struct stat& node)
      : fd_(fd), notes_(notes), path_(std::move(path)), resolved_(std::move(resolved)), node_(node) {}
  ~FileLoopback() override {
    ::close(fd_);
    ::close(notes_);
  }
  std::string path() const override { return path_; }
  DeviceFormat format() const override { return format_; }

  // The frame rate is taken at any time, as the module takes it.
  DeviceFormat setFormat(const DeviceFormat& wanted) override {
    if (!(written_ && format_.size() > 0 && readers() > 0)) format_ = wanted;
    format_.rate = wanted.rate;
    return format_;
  }

  Write write(const uint8_t* data, size_t size) override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) return Write::Gone;
    if (format_.size() == 0 || size != format_.size()) return Write::Failed;
    written_ = true;
    // "write FORMAT WxH corner=B,G,R centre=B,G,R uniform=0|1 rate=N/D"
    const size_t w = static_cast<size_t>(format_.width), h = static_cast<size_t>(format_.height);
    const std::string note = "write " + format_.describe() + " corner=" + pixelText(format_, data, 0, 0) +
                             " centre=" + pixelText(format_, data, w / 2, h / 2) + " uniform=" + (uniform(format_, data) ? "1" : "0") +
                             " rate=" + format_.rate.toString() + "\n";
    return ::write(notes_, note.data(), note.size()) == static_cast<ssize_t>(note.size()) ? Write::Done : Write::Failed;
  }

  int readers() override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_ino != node_.st_ino || now.st_dev != node_.st_dev) return -1;
    // Asked by the listener's look and by setFormat on the frame thread.
    std::lock_guard lk(readersLock_);
    if (watch_.changed()) openers_ = Zorvid::countOpeners("/proc", resolved_, ::getpid(), ::getuid());
    return openers_;
  }

private:
  int fd_;
  int notes_;
  std::string path_;
  std::string resolved_;
  struct stat node_;
  std::mutex readersLock_;
  Zorvid::NodeWatch watch_{resolved_};
  int openers_ = 0;
  DeviceFormat format_;
  bool written_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  return Zorvid::runCamClient(argc, argv, [](const std::string& path, std::string* why) -> std::unique_ptr<LoopbackDevice> {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat node {};
    if (fd < 0 || ::fstat(fd, &node) != 0) {
      if (why) *why = path + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    const int notes = ::open((path + ".writes").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (notes < 0) {
      if (why) *why = path + ".writes: " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
      if (why) *why = path + ": " + std::strerror(errno);
      ::close(fd);
      ::close(notes);
      return nullptr;
    }
    return std::make_unique<FileLoopback>(fd, notes, path, resolved, node);
  });
}
