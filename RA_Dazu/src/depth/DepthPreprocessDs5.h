// DepthPreprocessDs5: the Ds5 family: range-limited raw depth, copy or resize (never a warp),
// small-island filter and shadow fill always.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessDs5 : public DepthPreprocess {
 public:
  DepthPreprocessDs5(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessDs5() override;

  // align_depth and use_fill_shadow are not consulted. The range depth is written at the raw
  // depth's size (created when empty).
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;
  // Copy when the sizes agree, else nearest-neighbour resize; the UV map is not read.
  void WarpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out) override;
};
