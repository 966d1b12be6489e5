// LongRangeResult: what one long-range hair analysis hands to the user's hair detector.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "head/HeadBoxRecord.h"
#include "users/UserInformation.h"

struct LongRangeResult {
  // 0 none yet, 1 motion, 2 no usable head box, 3 too few hair pixels, 4 no hair, 5 success.
  int32_t status = 0;
  bool valid = false;
  cv::Mat hair_mask;        // 8-bit; 255 at long-range hair inside the analysis region
  cv::Mat non_hair_band;    // 8-bit; the ring around the long-range user mask
  cv::Mat colour;           // BGR copy of the analysed colour image
  cv::Mat short_mask_copy;  // 8-bit; the user in the short-range labels
  cv::Mat long_mask_copy;   // 8-bit; the user in the long-range labels
  vmo::userInfo user;
  HeadBoxRecord region;  // the user's head record with the analysis region as its box

  // Empty images.
  LongRangeResult() = default;
  // Images of width x height (colour BGR, masks one channel), then Clear.
  LongRangeResult(int width, int height);

  // Zeroes colour, hair_mask and short_mask_copy and clears valid; the rest stays.
  void Clear();
};
