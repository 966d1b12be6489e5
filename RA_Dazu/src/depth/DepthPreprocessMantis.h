// DepthPreprocessMantis: the Mantis family: a depth plane twice the aligned size halved (copied
// at equal sizes), optional shadow fill and labels. Infrared is never read.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessMantis : public DepthPreprocess {
 public:
  DepthPreprocessMantis(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessMantis() override;

  // A raw depth plane smaller than the aligned depth is refused with std::invalid_argument.
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;

  // Copies when the sizes agree, else the 2:1 reduction keeping each 2x2 block's nearest depth
  // at or above min_depth.
  void HalveDepth(const cv::Mat& depth, cv::Mat& alignedDepth);

 protected:
  // For a family that reduces at equal sizes as well.
  DepthPreprocessMantis(const vmo::SetupInfo& setup, const ParamMap& params, bool copyEqualSizes);

 private:
  bool copyEqualSizes_ = true;
};
