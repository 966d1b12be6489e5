// In-memory cameras that tests script: frames in YUYV or MJPEG, stalls, disappearance, controls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "avcapture/device_provider.h"

namespace avc {

class ScriptedCamera {
public:
  ScriptedCamera(std::string uniqueId, std::string name, std::optional<std::pair<uint16_t, uint16_t>> usbIds,
                 std::vector<FormatDesc> formats);

  const DeviceInfo& info() const { return info_; }
  const std::vector<FormatDesc>& formats() const { return formats_; }

  // Queues a picture; it is delivered in the format in use at reading time, scaled to its size.
  void pushFrame(const cv::Mat& bgr);
  // Queues bytes delivered as they are (a broken or foreign frame).
  void pushRaw(std::vector<uint8_t> bytes);
  // Queues one read that times out, as a stalled camera gives.
  void pushStall();
  // The camera is unplugged: reads report Gone, it leaves the list and cannot be opened again.
  void disappear();

  void addControl(uint32_t id, ControlRange range, int32_t value);
  // A control value as the camera holds it; nothing when it has no such control.
  std::optional<int32_t> control(uint32_t id) const;

  bool gone() const;
  bool isOpen() const;
  bool isStreaming() const;
  FormatDesc currentFormat() const;
  size_t pending() const;
  uint64_t framesDelivered() const;

private:
  friend class ScriptedDeviceHandle;
  friend class ScriptedProvider;
  struct Event {
    enum Kind { Picture, Raw, Stall } kind;
    cv::Mat picture;
    std::vector<uint8_t> bytes;
  };
  struct Control {
    ControlRange range;
    int32_t value;
  };

  DeviceInfo info_;
  std::vector<FormatDesc> formats_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::map<uint32_t, Control> controls_;
  FormatDesc current_;
  bool gone_ = false;
  bool open_ = false;
  bool streaming_ = false;
  uint64_t sequence_ = 0;
};

class ScriptedProvider : public DeviceProvider {
public:
  // Formats default to 1280x720, 640x480 and 640x360 in YUYV (10 fps) and MJPEG (30 fps).
  std::shared_ptr<ScriptedCamera> add(const std::string& name,
                                      std::optional<std::pair<uint16_t, uint16_t>> usbIds = std::nullopt,
                                      std::vector<FormatDesc> formats = {});
  bool list(std::vector<DeviceInfo>& out) override;
  std::unique_ptr<CaptureDevice> open(const DeviceInfo& device) override;
  // Makes the next list() fail after listing what it has, as an unreadable device folder does.
  void failNextList() { failNextList_ = true; }

private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedCamera>> cameras_;
  bool failNextList_ = false;
};

}  // namespace avc
