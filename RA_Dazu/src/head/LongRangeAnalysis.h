// LongRangeAnalysis: learns a user's hair from the pixels that a long-range depth frame gives to
// the user and an earlier short-range frame does not.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "head/LongRangeResult.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

class LongRangeAnalysis {
 public:
  // Works at the set-up's colour size; throws what the parameter readers throw.
  LongRangeAnalysis(const vmo::SetupInfo& setup, const ParamMap& params);
  ~LongRangeAnalysis();
  LongRangeAnalysis(const LongRangeAnalysis&) = delete;
  LongRangeAnalysis& operator=(const LongRangeAnalysis&) = delete;

  // Reads the "lr_*" keys, then Reset. Keys read before a failing one keep their new values.
  void ReadParams(const ParamMap& params);
  // Zeroes the user masks and the trigger count.
  void Reset();

  // Compares the user's pixels in the two label maps (single channel, at least the colour size,
  // read from their top-left corner). Returns 0 with result.status 5 when the long-range map
  // gives enough hair above and beside the head; else 1 with the status saying why. A head box
  // that is invalid or wholly outside the image, or a label map that is too small, gives status 2.
  int Analyze(const cv::Mat& shortLabels, const cv::Mat& longLabels, const cv::Mat& colour, const vmo::userInfo& user,
              LongRangeResult& result);
  // Mode 1: true on every period_frequency-th call. Mode 0: true when the first user raises either
  // trigger flag. Otherwise false.
  bool ShouldTrigger(const std::vector<vmo::userInfo>& users);

 private:
  cv::Mat long_mask;
  cv::Mat inner_dilation;
  cv::Mat short_mask;
  cv::Mat motion_mask;
  int32_t trigger_count = 0;
  int32_t trigger_mode = 0;
  int32_t sr_motion_threshold = 1000;
  int32_t period_frequency = 200;
  int32_t hair_pixel_threshold = 150;
  int32_t no_hair_pixel_threshold = 0;
  int32_t head_width_expand = 40;
  int32_t head_height_expand = 40;
  int32_t width = 0;
  int32_t height = 0;
};
