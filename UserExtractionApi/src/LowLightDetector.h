// LowLightDetector: flags a dark scene by the sensor noise it leaves in the picture.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vmo {

class LowLightDetector {
public:
  LowLightDetector() = default;

  // Measures on calls 0, 30, 60, ... and otherwise answers the held flag. `bgr` is 8-bit BGR.
  bool Check(const cv::Mat& bgr);
  // Mean difference between the picture and its blur over the calm pixels; 0 when too few.
  static float Noise(const cv::Mat& bgr);

  bool flag() const { return flag_; }

  static constexpr int kEvery = 30;
  static constexpr float kNoiseLimit = 1.75f;

private:
  int calls_ = 0;
  bool flag_ = false;
};

}  // namespace vmo
