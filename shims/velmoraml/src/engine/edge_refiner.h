// Quality mode's edge step: a guided filter that pulls the matte's edges onto the picture's edges.
#pragma once

#include <opencv2/core.hpp>

namespace vmo::ml {

class EdgeRefiner {
public:
  // `bgr`: the picture (8-bit BGR); `alpha`: its matte (8-bit, same size), refined in place.
  // The filter's statistics are computed at most kWorkWidth pixels wide and applied at full size.
  void Refine(const cv::Mat& bgr, cv::Mat& alpha);

  static constexpr int kWorkWidth = 640;

private:
  cv::Mat gray_, guide_, smallAlpha_, p_, small_, meanI_, meanP_, corrIp_, varI_, a_, b_, fullA_, fullB_, q_;
};

}  // namespace vmo::ml
