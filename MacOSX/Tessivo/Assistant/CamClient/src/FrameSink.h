// Where a listener peer's frames go: a counter, a file of raw frames, or a v4l2loopback device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvid/video_format.h"

namespace Zorvid {

class FrameSink {
public:
  virtual ~FrameSink() = default;
  // One frame in the layout of its format; false when the sink could not take it.
  virtual bool consume(const std::string& device, const VideoFormat& format, const uint8_t* data, size_t size) = 0;
  virtual std::string describe() const = 0;
  // How many later frames of `frameBytes` may pass before the sink is done reading this one's
  // memory: 0 for a sink that has copied it when consume() returns.
  virtual size_t framesStillRead(size_t /*frameBytes*/) const { return 0; }

  // "count", "file:PATH" or "v4l2:/dev/videoN"; null (reason in `why`) for anything else or a
  // sink that cannot be opened.
  static std::unique_ptr<FrameSink> create(const std::string& spec, std::string* why = nullptr);
};

// Counts frames and bytes; nothing else.
class CounterSink : public FrameSink {
public:
  bool consume(const std::string&, const VideoFormat&, const uint8_t*, size_t size) override;
  std::string describe() const override { return "count"; }
  uint64_t frames() const { return frames_; }
  uint64_t bytes() const { return bytes_; }

private:
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
};

// Appends every frame's bytes to one file (created 0600, never through a symlink). Into a pipe,
// large frames are spliced: the pipe holds the caller's pages instead of a copy of them, so the
// caller keeps the pages a frame lies on (pages of its own) unchanged for framesStillRead() frames.
class FileSink : public FrameSink {
public:
  static std::unique_ptr<FileSink> open(const std::string& path, std::string* why = nullptr);
  ~FileSink() override;
  bool consume(const std::string&, const VideoFormat&, const uint8_t* data, size_t size) override;
  std::string describe() const override { return "file:" + path_; }
  size_t framesStillRead(size_t frameBytes) const override;

private:
  FileSink(int fd, std::string path, bool pipe) : fd_(fd), path_(std::move(path)), pipe_(pipe) {}
  bool spliced(size_t frameBytes) const;
  int fd_;
  std::string path_;
  bool pipe_;
};

// Writes frames to a v4l2loopback output device, which other programs then see as a camera.
class V4l2LoopbackSink : public FrameSink {
public:
  static std::unique_ptr<V4l2LoopbackSink> open(const std::string& devicePath, std::string* why = nullptr);
  ~V4l2LoopbackSink() override;
  bool consume(const std::string&, const VideoFormat& format, const uint8_t* data, size_t size) override;
  std::string describe() const override { return "v4l2:" + path_; }
  // The V4L2 pixel format of a virtual-camera code; 0 for codes the device is not given.
  static uint32_t v4l2PixelFormat(uint32_t fourcc);

private:
  V4l2LoopbackSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool configure(const VideoFormat& format);
  int fd_;
  std::string path_;
  VideoFormat configured_;
};

}  // namespace Zorvid
