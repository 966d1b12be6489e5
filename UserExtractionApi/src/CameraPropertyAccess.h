// The camera controls that user-driven gain and exposure needs, apart from how the camera is loaded.
#pragma once

namespace vmo {

// Reading, ranging and setting one camera control by its property number. The extractor adapts
// its camera device to this; tests give fakes with property ranges.
class CameraPropertyAccess {
public:
  // Property numbers of the camera interface that gain and exposure use.
  enum Prop : int { kExposure = 4, kGain = 5, kAutoExposure = 8, kDesiredValue = 9 };

  virtual ~CameraPropertyAccess() = default;
  virtual bool GetCameraProp(int prop, int& value) = 0;
  // Minimum and maximum only; step and default are not needed.
  virtual bool GetRangeCameraProp(int prop, int& min, int& max) = 0;
  virtual bool SetCameraProp(int prop, int value) = 0;
};

}  // namespace vmo
