// CameraDeviceProperties: forwards property calls to the camera device, which refuses them with no camera open.
#include "CameraDeviceProperties.h"

#include "cameras/CameraDevice.h"

namespace vmo {

// Adapts a shared camera device to a property interface with plain integer numbers: each call
// casts the number to CameraProp and passes on the device's answer, or returns false without a
// device. AutoGECameraOf puts such an adapter beside the camera's family and hardware version, so
// both share ownership of the device.
CameraDeviceProperties::CameraDeviceProperties(std::shared_ptr<CameraDevice> device) : device_(std::move(device)) {}

bool CameraDeviceProperties::GetCameraProp(int prop, int& value) {
  return device_ && device_->GetCameraProp(static_cast<CameraProp>(prop), value);
}

bool CameraDeviceProperties::GetRangeCameraProp(int prop, int& min, int& max) {
  return device_ && device_->GetRangeCameraProp(static_cast<CameraProp>(prop), min, max);
}

bool CameraDeviceProperties::SetCameraProp(int prop, int value) {
  return device_ && device_->SetCameraProp(static_cast<CameraProp>(prop), value, true, true);
}

AutoGECamera AutoGECameraOf(const std::shared_ptr<CameraDevice>& device, bool replaying) {
  AutoGECamera cam;
  cam.replaying = replaying;
  if (!device) return cam;
  cam.camera = std::make_shared<CameraDeviceProperties>(device);
  cam.family = device->cameraFamily();
  // With no camera open, hardwareVersion keeps its initial value; a null version becomes the
  // unknown constant.
  if (Camera* c = device->camera()) {
    const char* version = c->getHardwareVersion();
    cam.hardwareVersion = version ? version : DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN;
  }
  return cam;
}

}  // namespace vmo
