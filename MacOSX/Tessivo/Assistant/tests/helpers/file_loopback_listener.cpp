// The listener program over a stand-in for the v4l2loopback module: the "device" is a plain file,
// its readers are the processes that have that file open (found as for the real device), and every
// write is noted as a line in "<file>.writes". Like the module, it keeps the format of its first
// frames while someone reads. Removing the file is the module going away.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CamClientMain.h"

namespace {

using Zorvid::LoopbackDevice;
using Zorvid::VideoFormat;

class FileLoopback : public LoopbackDevice {
public:
  FileLoopback(int fd, int notes, std::string path, const struct stat& node) : fd_(fd), notes_(notes), path_(std::move(path)), node_(node) {}
  ~FileLoopback() override {
    ::close(fd_);
    ::close(notes_);
  }
  std::string path() const override { return path_; }
  VideoFormat format() const override { return format_; }

  VideoFormat setFormat(const VideoFormat& wanted) override {
    if (!(written_ && format_.size() > 0 && readers() > 0)) format_ = VideoFormat(wanted.fourcc(), wanted.width(), wanted.height());
    return format_;
  }

  Write write(const uint8_t* data, size_t size) override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) return Write::Gone;
    if (format_.size() == 0 || size != format_.size() || format_.fourcc() != Zorvid::PixelFormatBGR24) return Write::Failed;
    written_ = true;
    // "write FOURCC WxH corner=B,G,R centre=B,G,R uniform=0|1"
    const size_t line = format_.bypl(0), w = static_cast<size_t>(format_.width()), h = static_cast<size_t>(format_.height());
    auto pixel = [&](size_t x, size_t y) {
      const uint8_t* p = data + y * line + 3 * x;
      return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    bool uniform = true;
    for (size_t y = 0; y < h && uniform; ++y)
      for (size_t x = 0; x < w && uniform; ++x) uniform = std::memcmp(data + y * line + 3 * x, data, 3) == 0;
    const std::string note = "write " + VideoFormat::stringFromFourcc(format_.fourcc()) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             " corner=" + pixel(0, 0) + " centre=" + pixel(w / 2, h / 2) + " uniform=" + (uniform ? "1" : "0") + "\n";
    return ::write(notes_, note.data(), note.size()) == static_cast<ssize_t>(note.size()) ? Write::Done : Write::Failed;
  }

  int readers() override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_ino != node_.st_ino || now.st_dev != node_.st_dev) return -1;
    return Zorvid::countOpeners("/proc", node_, ::getpid(), ::getuid());
  }

private:
  int fd_;
  int notes_;
  std::string path_;
  struct stat node_;
  VideoFormat format_;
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
    return std::make_unique<FileLoopback>(fd, notes, path, node);
  });
}
