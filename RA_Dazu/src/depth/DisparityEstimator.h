// DisparityEstimator: grey, transposed stereo pair in, whole-pixel disparity of the first image out,
// by block matching or semi-global matching (both matchers are built, one is chosen).
#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class StereoSAD;
class StereoSGM;

class DisparityEstimator {
 public:
  // "stereo_algo" equal to "stereo_sgbm" (exactly) selects semi-global matching, any other text
  // block matching. Every key of both matchers is required. The set-up record is not used.
  DisparityEstimator(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DisparityEstimator();

  DisparityEstimator(const DisparityEstimator&) = delete;
  DisparityEstimator& operator=(const DisparityEstimator&) = delete;

  // first and second: BGR images of one size, rectified so that a point at row y of the first is
  // at row y - d of the second. disparity: first's size, CV_16S, -1 where none was found. The
  // matchers' cv::Exception leaves before disparity is written.
  void Estimate(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity);

  // 0 block matching, 1 semi-global matching.
  int Algorithm() const { return algorithm_; }

 private:
  cv::Mat greyFirst_;
  cv::Mat greySecond_;
  cv::Mat turnedFirst_;
  cv::Mat turnedSecond_;
  cv::Mat matchDisparity_;
  int algorithm_ = 1;
  std::unique_ptr<StereoSAD> blockMatcher_;
  std::unique_ptr<StereoSGM> semiGlobalMatcher_;
};
