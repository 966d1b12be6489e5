// Disparity of a vertical stereo pair through a row-searching matcher.
#include "depth/DisparityEstimator.h"

#include <opencv2/imgproc.hpp>

#include "depth/StereoSAD.h"
#include "depth/StereoSGM.h"

DisparityEstimator::DisparityEstimator(const vmo::SetupInfo& /*setup*/, const ParamMap& params) {
  algorithm_ = params.at("stereo_algo") == "stereo_sgbm" ? 1 : 0;
  blockMatcher_ = std::make_unique<StereoSAD>(params);
  semiGlobalMatcher_ = std::make_unique<StereoSGM>(params);
}

// The semi-global matcher goes first, then the block matcher, as they were built in reverse.
DisparityEstimator::~DisparityEstimator() {
  semiGlobalMatcher_.reset();
  blockMatcher_.reset();
}

void DisparityEstimator::Estimate(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity) {
  cv::cvtColor(first, greyFirst_, cv::COLOR_BGR2GRAY);
  cv::cvtColor(second, greySecond_, cv::COLOR_BGR2GRAY);
  // The matchers search along rows; the pair's epipolar lines run along columns.
  cv::transpose(greyFirst_, turnedFirst_);
  cv::transpose(greySecond_, turnedSecond_);
  if (matchDisparity_.dims != 2 || matchDisparity_.type() != CV_16SC1 || matchDisparity_.size() != turnedFirst_.size() ||
      matchDisparity_.empty())
    matchDisparity_.create(turnedFirst_.size(), CV_16SC1);
  if (algorithm_ == 1) {
    semiGlobalMatcher_->ComputeDisparity(turnedFirst_, turnedSecond_, matchDisparity_);
  } else {
    blockMatcher_->ComputeDisparity(turnedFirst_, turnedSecond_, matchDisparity_);
  }
  cv::transpose(matchDisparity_, disparity);
}
