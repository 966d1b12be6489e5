// DepthPreprocessMora: the Mora family: nearest resize with a range clamp, then labels; no
// filter, shadow fill or median. Infrared is never read.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessMora : public DepthPreprocess {
 public:
  DepthPreprocessMora(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessMora() override;

  // Aligned depth: the resized raw depth with values below min_depth or at or above max_depth
  // made invalid.
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;
};
