// Frames onto a loopback device by the one format rule, for both of its writers: the rule's format
// is asked for once per frame shape and rate, and each frame is converted to the format the device
// keeps (the module keeps its own while a reader streams).
#pragma once

#include <string>
#include <vector>

#include "DeviceFormat.h"
#include "LoopbackDevice.h"

namespace Zorvid {

class DeviceWriter {
public:
  DeviceWriter(LoopbackDevice& device, PixelChoice choice) : device_(device), choice_(choice) {}

  // The device's formats as the assistant offers them: the frame rate comes from the one of the
  // frame's size (else the first).
  void offerFormats(const std::vector<VideoFormat>& formats) { offered_ = formats; }
  // The rule's format for frames of `frame`.
  DeviceFormat wanted(const VideoFormat& frame) const;
  // Asks the device for the rule's format for `frame` now; answers the format in effect.
  DeviceFormat ask(const VideoFormat& frame);

  // One frame. Failed with the reason in `problem` when the device takes no format it can be
  // shown in.
  LoopbackDevice::Write write(const VideoFormat& frame, const uint8_t* data, size_t size, std::string* problem);

private:
  LoopbackDevice& device_;
  const PixelChoice choice_;
  std::vector<VideoFormat> offered_;
  DeviceFormat asked_;
  DeviceFrameConverter converter_;
};

}  // namespace Zorvid
