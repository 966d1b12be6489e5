// DepthPreprocessSk: the Sk family, whose depth is unreliable on dark surfaces and at depth
// edges: it always warps depth and infrared, labels candidates by infrared brightness (and local
// depth variance), removes lone candidates and wedged background pixels by box counts, closes
// small holes from neighbours and fills shadows along rows of the label image.
#pragma once

#include <cstdint>

#include "depth/DepthPreprocess.h"
#include "modules/IntegralImage.h"

class DepthPreprocessSk : public DepthPreprocess {
 public:
  // The base keys, then the seven Sk keys. variance_win_size must be at least 1
  // (std::invalid_argument).
  DepthPreprocessSk(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessSk() override;

  // Needs infrared (plane 2 of the raw depth's size) whatever the flag says, and aligned depth and
  // aligned infrared of the set-up depth size: std::invalid_argument otherwise, before any write.
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;

  // The steps, on planes of the set-up depth size (the label image is created at that size).
  // As the base warp with infrared, without warping_scale and warping_shift.
  void WarpDepthAndIR(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat& infrared, cv::Mat& alignedDepth,
                      cv::Mat& alignedInfrared);
  // Window variance (mm squared) of the processed depth, window sums in 64 bits.
  void ComputeVariance(const cv::Mat& processedDepth);
  void LabelByVariance(cv::Mat& processedDepth, const cv::Mat& alignedInfrared, cv::Mat& labels);
  void LabelByIR(cv::Mat& processedDepth, const cv::Mat& alignedInfrared, cv::Mat& labels);
  void FillSmallHoles(cv::Mat& processedDepth, cv::Mat& alignedInfrared, cv::Mat& labels);
  void FillShadow(cv::Mat& processedDepth, cv::Mat& alignedInfrared, cv::Mat& labels);

  const cv::Mat& Variance() const { return variance_; }

 private:
  void RequireDepthSized(const cv::Mat& m, int type, const char* what) const;

  IntegralImage boxCounter_;
  int16_t irHigh_ = 0;
  int16_t irLow_ = 0;
  bool filterUsingVariance_ = false;
  int32_t varianceHigh_ = 0;
  int32_t varianceLow_ = 0;
  int32_t fgDistance_ = 0;
  int32_t varianceWindow_ = 0;
  cv::Mat squares_;
  cv::Mat mean_;
  cv::Mat variance_;
};
