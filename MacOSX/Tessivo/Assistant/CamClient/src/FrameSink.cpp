// Frame sinks of the listener peer.
#include "FrameSink.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Zorvid {

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Whole pages of the caller's memory queued in the pipe, as write() would queue copies of them.
bool spliceAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    iovec v{const_cast<uint8_t*>(p), n};
    ssize_t w = ::vmsplice(fd, &v, 1, 0);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

constexpr size_t kPage = 4096;
// Below this a frame is copied: a pipe would hold too many small frames' pages at once.
constexpr size_t kSmallestSpliced = 64 * kPage;

template <typename T>
std::unique_ptr<T> failed(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return nullptr;
}

}  // namespace

std::unique_ptr<FrameSink> FrameSink::create(const std::string& spec, std::string* why, PixelChoice pixels) {
  if (spec == "count") return std::make_unique<CounterSink>();
  if (spec.rfind("file:", 0) == 0) return FileSink::open(spec.substr(5), why);
  if (spec.rfind("v4l2:", 0) == 0) return V4l2LoopbackSink::open(spec.substr(5), pixels, why);
  return failed<FrameSink>(why, "unknown sink \"" + spec + "\" (count, file:PATH or v4l2:/dev/videoN)");
}

bool CounterSink::consume(const std::string&, const VideoFormat&, const uint8_t*, size_t size) {
  ++frames_;
  bytes_ += size;
  return true;
}

std::unique_ptr<FileSink> FileSink::open(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed<FileSink>(why, path + ": " + std::strerror(errno));
  struct stat st {};
  const bool pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  return std::unique_ptr<FileSink>(new FileSink(fd, path, pipe));
}

FileSink::~FileSink() { ::close(fd_); }

bool FileSink::spliced(size_t frameBytes) const { return pipe_ && frameBytes >= kSmallestSpliced; }

size_t FileSink::framesStillRead(size_t frameBytes) const {
  if (!spliced(frameBytes)) return 0;
  // The pipe holds at most one page per slot. Once the frames after this one have filled all its
  // slots, the reader has read this one to its end. The size is asked each time: the reader may
  // change it.
  const int pipeBytes = ::fcntl(fd_, F_GETPIPE_SZ);
  const size_t slots = pipeBytes > 0 ? static_cast<size_t>(pipeBytes) / kPage : 0;
  const size_t pages = frameBytes / kPage;
  return (slots + pages - 1) / pages;
}

bool FileSink::consume(const std::string&, const VideoFormat&, const uint8_t* data, size_t size) {
  return spliced(size) ? spliceAll(fd_, data, size) : writeAll(fd_, data, size);
}

std::unique_ptr<V4l2LoopbackSink> V4l2LoopbackSink::open(const std::string& devicePath, PixelChoice pixels, std::string* why) {
  auto device = openV4l2Loopback(devicePath, std::string(), why, true);
  if (!device) return nullptr;
  return std::make_unique<V4l2LoopbackSink>(std::move(device), pixels);
}

V4l2LoopbackSink::V4l2LoopbackSink(std::unique_ptr<LoopbackDevice> device, PixelChoice pixels)
    : device_(std::move(device)), writer_(*device_, pixels) {}

bool V4l2LoopbackSink::consume(const std::string&, const VideoFormat& format, const uint8_t* data, size_t size) {
  return writer_.write(format, data, size, nullptr) == LoopbackDevice::Write::Done;
}

}  // namespace Zorvid
