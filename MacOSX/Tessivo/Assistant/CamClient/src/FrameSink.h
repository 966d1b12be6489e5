// Where a listener peer's frames go: a counter, a file of raw frames, or a v4l2loopback device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFormat.h"
#include "DeviceWriter.h"
#include "LoopbackDevice.h"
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
  // A sink that tells the engine's frame rate on gets the device's offered formats once listening.
  virtual bool wantsFormats() const { return false; }
  virtual void offerFormats(const std::vector<VideoFormat>& /*formats*/) {}

  // "count", "file:PATH" or "v4l2:/dev/videoN" (given frames in `pixels`, see DeviceFormat.h); null
  // (reason in `why`) for anything else or a sink that cannot be opened.
  static std::unique_ptr<FrameSink> create(const std::string& spec, std::string* why = nullptr, PixelChoice pixels = PixelChoice::Yuyv);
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

// Writes frames to a v4l2loopback output device, which other programs then see as a camera, in
// the format the one rule gives (DeviceWriter).
class V4l2LoopbackSink : public FrameSink {
public:
  // The device opened for writes that may wait a little (the frame thread tolerates a short one).
  static std::unique_ptr<V4l2LoopbackSink> open(const std::string& devicePath, PixelChoice pixels, std::string* why = nullptr);
  V4l2LoopbackSink(std::unique_ptr<LoopbackDevice> device, PixelChoice pixels);
  bool consume(const std::string&, const VideoFormat& format, const uint8_t* data, size_t size) override;
  std::string describe() const override { return "v4l2:" + device_->path(); }
  bool wantsFormats() const override { return true; }
  void offerFormats(const std::vector<VideoFormat>& formats) override { writer_.offerFormats(formats); }

private:
  std::unique_ptr<LoopbackDevice> device_;
  DeviceWriter writer_;
};

}  // namespace Zorvid
