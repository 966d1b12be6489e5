// Device events of the microphone capture, for the engine.
#pragma once

#include <string>

class IAudioCaptureEvents {
public:
  virtual void OnDeviceFailure(int error) = 0;
  virtual void OnDeviceAdded(std::string name, std::string id) = 0;
  virtual void OnDeviceRemoved(std::string name, std::string id) = 0;

protected:
  ~IAudioCaptureEvents() = default;
};
