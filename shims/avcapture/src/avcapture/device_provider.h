// The source of capture devices: the list and opening. V4L2 by default; tests install others.
#pragma once

#include <memory>
#include <vector>

#include "avcapture/capture_device.h"
#include "avcapture/device_info.h"

namespace avc {

class DeviceProvider {
public:
  virtual ~DeviceProvider() = default;
  // The capture devices in their stable order (the position is the capture index). False when the
  // list could not be read; `out` then holds what was found.
  virtual bool list(std::vector<DeviceInfo>& out) = 0;
  // Null when the device is gone, busy or cannot capture.
  virtual std::unique_ptr<CaptureDevice> open(const DeviceInfo& device) = 0;
};

// The process-wide provider: V4L2 on DeviceRoot::Current() unless one was installed.
std::shared_ptr<DeviceProvider> CurrentProvider();
// Installs a provider; null goes back to V4L2.
void SetProvider(std::shared_ptr<DeviceProvider> provider);

}  // namespace avc
