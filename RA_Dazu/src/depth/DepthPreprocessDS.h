// DepthPreprocessDS: the DS family: range-limited raw depth, warp or copy, small-island filter,
// shadow fill on aligned images wider than high.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessDS : public DepthPreprocess {
 public:
  DepthPreprocessDS(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessDS() override;

  // The range depth is written at the raw depth's size (created when empty).
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;
};
