#include "effects/NormalNoise.h"

#include <algorithm>

namespace vmo::effects {

namespace {
// OpenCV's normal draws keep 136 doubles (272 floats) of scratch on the stack.
constexpr int kRun = 256;
}  // namespace

void FillNormal(cv::RNG& rng, cv::Mat& plane, double sigma) {
  CV_Assert(plane.type() == CV_32FC1);
  // Parameters already in the plane's type spare each run a conversion (same values: 0 and
  // sigma are converted to float either way).
  const cv::Matx<float, 1, 1> mean(0.0f), deviation(static_cast<float>(sigma));
  for (int row = 0; row < plane.rows; ++row) {
    float* p = plane.ptr<float>(row);
    for (int col = 0; col < plane.cols; col += kRun) {
      cv::Mat run(1, std::min(kRun, plane.cols - col), CV_32FC1, p + col);
      rng.fill(run, cv::RNG::NORMAL, mean, deviation);
    }
  }
}

}  // namespace vmo::effects
