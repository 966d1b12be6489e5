// DepthGenerator: depth (int16 mm) of the stereo family from its two colour images.
#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class DisparityEstimator;

class DepthGenerator {
 public:
  // Takes the colour size, focal length y and baseline of the set-up record; builds the
  // estimator (and its errors) from the map.
  DepthGenerator(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthGenerator();

  DepthGenerator(const DepthGenerator&) = delete;
  DepthGenerator& operator=(const DepthGenerator&) = delete;

  // first, second: CV_8UC3 BGR of the set-up colour size, else cv::Exception before anything is
  // written (as are the matchers' errors). depth: height x width CV_16S, trunc(fy x baseline / d)
  // for d > 0 (held to 32767), 5000 for d = 0, -1 where no disparity was found.
  void Generate(const cv::Mat& first, const cv::Mat& second, cv::Mat& depth);

  const cv::Mat& Disparity() const { return disparity_; }
  float DepthScale() const { return depthScale_; }

  // The conversion of one disparity.
  static int16_t DisparityToDepth(int16_t disparity, float depthScale);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
  float focalY_ = 0;
  float baseline_ = 0;
  cv::Mat disparity_;
  float depthScale_ = 0;
  std::unique_ptr<DisparityEstimator> estimator_;
};
