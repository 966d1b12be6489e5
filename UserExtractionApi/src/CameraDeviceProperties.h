// CameraDeviceProperties: the extractor's camera device seen through the controls gain and exposure use.
#pragma once

#include <memory>

#include "CameraPropertyAccess.h"
#include "UserAutoGEFeature.h"

namespace vmo {

class CameraDevice;

class CameraDeviceProperties : public CameraPropertyAccess {
public:
  explicit CameraDeviceProperties(std::shared_ptr<CameraDevice> device);

  bool GetCameraProp(int prop, int& value) override;
  bool GetRangeCameraProp(int prop, int& min, int& max) override;
  // Both flags of the camera's setter are passed as true.
  bool SetCameraProp(int prop, int value) override;

private:
  std::shared_ptr<CameraDevice> device_;
};

// What the gain/exposure switches need of an extractor's camera device (which may be null).
AutoGECamera AutoGECameraOf(const std::shared_ptr<CameraDevice>& device, bool replaying);

}  // namespace vmo
