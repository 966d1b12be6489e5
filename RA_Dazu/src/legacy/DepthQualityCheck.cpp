// DepthQualityCheck: near and invalid pixel counts weighted into a single-precision score.
#include "legacy/DepthQualityCheck.h"

#include <opencv2/core/mat.hpp>

#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

void DepthQualityCheck::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("DepthQualityCheck: no configuration");
  if (width < 0 || height < 0)
    throw std::invalid_argument("DepthQualityCheck: bad size " + std::to_string(width) + "x" + std::to_string(height));
  // Skipped for an empty plane, which is allowed here.
  if (width > 0 && height > 0) CheckPlaneDimensions(width, height, "DepthQualityCheck");
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
}

bool DepthQualityCheck::Passes(const cv::Mat& depth) const {
  if (!config_) throw std::logic_error("DepthQualityCheck::Passes before Init");
  // Returns before the matrix is looked at, and keeps the division below from having a zero
  // divisor.
  if (pixelCount_ == 0) return true;
  CheckDepthPlane(depth, width_, height_, "DepthQualityCheck::Passes");
  const int nearLimit = config_->depth_check_near_limit;
  int64_t nearCount = 0, invalidCount = 0;
  for (int r = 0; r < height_; ++r) {
    const int16_t* row = depth.ptr<int16_t>(r);
    for (int c = 0; c < width_; ++c) {
      // The two counts never overlap: zero and negative depths count only as invalid, and the near
      // limit itself is no longer near.
      nearCount += row[c] > 0 && row[c] < nearLimit;
      invalidCount += row[c] <= 0;
    }
  }
  // Of 100 pixels, 10 near ones with weight 1 and 20 invalid ones with weight 2 score 0.5. A score
  // equal to the maximum still passes.
  const float score = (float(nearCount) * config_->depth_check_near_weight +
                       float(invalidCount) * config_->depth_check_invalid_weight) /
                      float(pixelCount_);
  return score <= config_->depth_check_max_score;
}
