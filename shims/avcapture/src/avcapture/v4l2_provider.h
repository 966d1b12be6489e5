// Capture devices from V4L2: /sys/class/video4linux nodes whose device can capture video.
#pragma once

#include "avcapture/device_provider.h"
#include "avcapture/device_root.h"

namespace avc {

class V4l2Provider : public DeviceProvider {
public:
  // Without a root, each call reads DeviceRoot::Current().
  V4l2Provider() = default;
  explicit V4l2Provider(DeviceRoot root);

  bool list(std::vector<DeviceInfo>& out) override;
  std::unique_ptr<CaptureDevice> open(const DeviceInfo& device) override;

private:
  DeviceRoot root() const;
  bool fixedRoot_ = false;
  DeviceRoot root_;
};

}  // namespace avc
