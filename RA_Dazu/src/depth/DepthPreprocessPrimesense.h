// DepthPreprocessPrimesense: the Primesense family: a depth plane twice the aligned size always halved, optional
// shadow fill and labels. Infrared is never read.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessPrimesense : public DepthPreprocess {
 public:
  DepthPreprocessPrimesense(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessPrimesense() override;

  // A raw depth plane smaller than the aligned depth is refused with std::invalid_argument.
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;

  // The 2:1 reduction keeping each 2x2 block's nearest depth at or above min_depth,
  // whatever the sizes (at equal sizes only the top-left quarter receives depth).
  void HalveDepth(const cv::Mat& depth, cv::Mat& alignedDepth);
};
