// DepthPreprocessPgMs: the range depth with its small holes closed by a median.
#include "depth/DepthPreprocessPgMs.h"

#include <opencv2/imgproc.hpp>

// Overrides only the range-depth step of the inherited Process, filling small gaps from a median.
DepthPreprocessPgMs::DepthPreprocessPgMs(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocessDs415(setup, params) {}

DepthPreprocessPgMs::~DepthPreprocessPgMs() = default;

void DepthPreprocessPgMs::MakeRangeDepth(const cv::Mat& depth, cv::Mat& rangeDepth) {
  cv::inRange(depth, cv::Scalar(minDepth_), cv::Scalar(farDepth_), rangeMask_);
  rangeDepth.setTo(0);
  depth.copyTo(rangeDepth, rangeMask_);
  cv::morphologyEx(rangeMask_, rangeMask_, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8UC1));
  // Keeps just the pixels without range depth, so the final copy cannot replace a measured value.
  rangeMask_ &= (rangeDepth == 0);
  // Goes to a separate plane because only the masked pixels may take the median.
  cv::medianBlur(rangeDepth, median_, 5);
  median_.copyTo(rangeDepth, rangeMask_);
}
