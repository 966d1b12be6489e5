// A V4L2 capture node: format negotiation, mmap streaming and controls.
#pragma once

#include <memory>
#include <string>

#include "avcapture/capture_device.h"

namespace avc {

// Owns the descriptor and the buffers mapped from it, which is why it cannot be copied. The first
// read() starts the stream if start() was not called, and setFormat() may stop and restart it. No
// lock is taken, so calls must not overlap.
class V4l2Device : public CaptureDevice {
public:
  // Null when the node cannot be opened or cannot capture video by streaming.
  static std::unique_ptr<V4l2Device> Open(const std::string& node);
  ~V4l2Device() override;
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  std::vector<FormatDesc> formats() const override { return formats_; }
  FormatDesc currentFormat() const override { return current_; }
  bool setFormat(const FormatDesc& format) override;
  bool start() override;
  void stop() override;
  bool isStreaming() const override { return streaming_; }
  ReadStatus read(int timeoutMs, const std::function<void(const RawFrame&)>& consume) override;
  bool queryControl(uint32_t id, ControlRange& range) override;
  bool getControl(uint32_t id, int32_t& value) override;
  bool setControl(uint32_t id, int32_t value) override;

private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  explicit V4l2Device(int fd, std::string node);
  int xioctl(unsigned long request, void* arg) const;
  void enumerateFormats();
  bool readCurrentFormat();
  void releaseBuffers();

  int fd_ = -1;
  std::string node_;
  std::vector<FormatDesc> formats_;
  FormatDesc current_;
  // Row stride as the driver reported it, refreshed with current_ whenever a format is set or
  // read.
  int bytesPerLine_ = 0;
  size_t imageSize_ = 0;
  // Indexed by the driver's buffer number; filled by start() and emptied by releaseBuffers().
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  // Once true it stays true: start() then refuses to begin a new stream.
  bool gone_ = false;
};

}  // namespace avc
