// Block-matching stereo: SAD search over row stripes in parallel, with X-Sobel pre-filter,
// texture and uniqueness checks, sub-pixel interpolation, left-right check and speckle filter.
//
// The search and the pre-filter follow the block matcher of OpenCV's calib3d module
// (BSD licence: Copyright (C) 2000-2008, Intel Corporation; Copyright (C) 2009, Willow Garage
// Inc.; all rights reserved. Redistribution and use in source and binary forms, with or without
// modification, are permitted provided that the copyright notice, this list of conditions and
// the disclaimer are retained. This software is provided by the copyright holders and
// contributors "as is" and any express or implied warranties are disclaimed.)
#pragma once

#include <opencv2/core.hpp>

#include "ue/ParamMap.h"

namespace vmo {

// Parameters of the block matcher, in the order of OpenCV's own record.
struct StereoBMParams {
  int preFilterType = 1;  // 1 X-Sobel, 0 none
  int preFilterSize = 9;
  int preFilterCap = 31;
  int SADWindowSize = 15;
  int minDisparity = 0;
  int numDisparities = 64;
  int textureThreshold = 10;
  int uniquenessRatio = 15;
  int speckleRange = 0;
  int speckleWindowSize = 0;
  cv::Rect roi1, roi2;
  int disp12MaxDiff = -1;
  int dispType = CV_16S;
};

// Left-right consistency check of 1/16-pixel disparities against the lowest-cost claim of each
// column of the second image. Never shifts a claim to the right.
void validateDisparity(cv::InputOutputArray disp, cv::InputArray cost, int minDisparity,
                       int numberOfDisparities, int disp12MaxDiff);

// Parallel body: the SAD search over a range of row stripes.
class FindStereoCorrespInvoker : public cv::ParallelLoopBody {
 public:
  FindStereoCorrespInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity,
                           cv::Mat* slidingSumBuffer, cv::Mat& costImage,
                           const StereoBMParams& parameters, int stripeCount, size_t stripeBufSize,
                           bool useShorts, cv::Rect validDisparityRect, int refineIterations,
                           int windowStep);
  void operator()(const cv::Range& range) const override;

 private:
  const cv::Mat* first_;
  const cv::Mat* second_;
  cv::Mat* disparity_;
  cv::Mat* slidingSumBuffer_;
  cv::Mat* costImage_;
  const StereoBMParams* parameters_;
  int stripeCount_;
  size_t stripeBufSize_;
  bool useShorts_;
  cv::Rect validDisparityRect_;
  int refineIterations_;
  int windowStep_;
};

// Parallel body of the X-Sobel pre-filter; the loop index selects the image.
class PrefilterInvoker : public cv::ParallelLoopBody {
 public:
  PrefilterInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& outFirst,
                   cv::Mat& outSecond, uchar* buf0, uchar* buf1, const StereoBMParams& parameters);
  void operator()(const cv::Range& range) const override;

 private:
  const cv::Mat* images_[2];
  cv::Mat* outputs_[2];
  uchar* buffers_[2];
  const StereoBMParams* parameters_;
};

// X-Sobel pre-filter of one image (exposed for the vector/scalar comparison).
void PrefilterXSobel(const cv::Mat& src, cv::Mat& dst, int cap);

}  // namespace vmo

class StereoSAD {
 public:
  // Reads the "sad_" keys; a negative (or shift-overflowing) "sad_downsamp_factor" with
  // downsampling enabled throws std::invalid_argument.
  explicit StereoSAD(const ParamMap& params);
  ~StereoSAD();

  // Whole-pixel disparities (-1 none) into the caller's image, in its own element type.
  void ComputeDisparity(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity);
  // 1/16-pixel disparities, -16 none.
  void Compute(cv::InputArray first, cv::InputArray second, cv::OutputArray disparity);

 private:
  cv::Mat speckleBuffer;
  int downsampleFactor = 0;
  int downsampleScale = 1;
  cv::Mat disparity8;
  cv::Mat upsampledDisparity;
  cv::Mat disparity16;
  cv::Mat workFirst;
  cv::Mat workSecond;
  cv::Mat slidingSumBuffer;
  bool downsampleEnabled = false;
  int gaussSize = 0;
  int gaussSigma = 0;
  vmo::StereoBMParams params_;
  int refineIterations = 0;
  int noiseReduction = 0;
  cv::Mat preFilteredFirst;
  cv::Mat preFilteredSecond;
  cv::Mat costImage;
};
