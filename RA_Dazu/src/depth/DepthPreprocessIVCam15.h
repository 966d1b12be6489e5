// DepthPreprocessIVCam15: the IVCam15 family: warp or copy, then either the pulsed-depth filter
// (depth that flickers on dark, very near surfaces) or the small-island filter, optional shadow
// fill, 3x3 median and labels.
#pragma once

#include <cstdint>

#include "depth/DepthPreprocess.h"

class DepthPreprocessIVCam15 : public DepthPreprocess {
 public:
  // The base keys, then the six pulsed-depth keys.
  DepthPreprocessIVCam15(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessIVCam15() override;

  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;

  // Removes depth whose confidence counter reaches pulsed_depth_percentage_threshold. The first
  // call after construction only records. Visits the rows and columns that the depth size and
  // both planes share.
  void FilterPulsedDepth(const cv::Mat& alignedInfrared, cv::Mat& processedDepth);

 private:
  cv::Mat flags_;
  cv::Mat previousInfrared_;
  cv::Mat previousFlags_;
  cv::Mat counters_;
  bool enablePulsedDepth_ = false;
  int16_t pulsedMaxDepth_ = 0;
  int16_t lowConfidenceThreshold_ = 0;
  int32_t percentageThreshold_ = 0;
  int32_t increaseConf_ = 0;
  int32_t decreaseConf_ = 0;
};
