// DepthQualityCheck: whether a depth plane is usable, from its weighted share of too-near and invalid pixels.
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}
struct UE_Config;

class DepthQualityCheck {
public:
  // A size of 0 pixels is allowed (such a plane always passes). Throws std::invalid_argument for
  // a negative or oversized size or no record (not owned).
  void Init(int width, int height, const UE_Config* config);
  // depth: CV_16SC1 millimetres of the Init size (std::invalid_argument otherwise).
  bool Passes(const cv::Mat& depth) const;

private:
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
