// Block-matching stereo: SAD search with texture and uniqueness checks, sub-pixel refinement,
// left-right check and speckle filtering, with optional noise reduction and downsampling.
#pragma once

#include <opencv2/core/mat.hpp>

#include "depth/BlockMatchParams.h"
#include "ue/ParamMap.h"

class StereoSAD {
 public:
  // Reads the "sad_" keys. Throws the readers' errors, and std::invalid_argument for a
  // "sad_downsamp_factor" below 0 or above 30 while downsampling is on.
  explicit StereoSAD(const ParamMap& params);

  // Whole-pixel disparities of first (the reference) against second into disparity, in its own
  // element type; -1 where none was found, at most 127.
  void ComputeDisparity(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity);

  // Disparities in 1/16 pixel (CV_16S), -16 where none was found. Checks sizes, types and
  // parameters first, throwing cv::Exception from "Compute".
  void Compute(cv::InputArray first, cv::InputArray second, cv::OutputArray disparity);

  // 1/16-pixel disparities to whole pixels (CV_8S): scaled, rounded to nearest (ties to even),
  // saturated; with clampNegative every negative result becomes -1.
  static void ToWholePixels(const cv::Mat& fixed, double scale, bool clampNegative, cv::Mat& whole);

  const BlockMatchParams& Params() const { return params_; }
  bool UsesShorts() const;
  // Growth of the window from one 32-bit search pass to the next.
  int WindowStep() const { return 4 >> downsampleFactor_; }

 private:
  cv::Mat speckleBuffer_;
  int downsampleFactor_ = 0;
  int downsampleScale_ = 1;
  cv::Mat disparity8_;
  cv::Mat upsampledDisparity_;
  cv::Mat disparity16_;
  cv::Mat workFirst_;
  cv::Mat workSecond_;
  bool downsampleEnabled_ = false;
  int gaussSize_ = 7;
  int gaussSigma_ = 10;
  BlockMatchParams params_;
  int refineIterations_ = 0;
  int noiseReduction_ = 0;
  cv::Mat preFilteredFirst_;
  cv::Mat preFilteredSecond_;
  cv::Mat costImage_;
};
