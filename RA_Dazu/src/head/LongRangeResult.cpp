// LongRangeResult: sized construction and the per-user clear.
#include "head/LongRangeResult.h"

LongRangeResult::LongRangeResult(int width, int height)
    : hair_mask(height, width, CV_8UC1),
      non_hair_band(height, width, CV_8UC1, cv::Scalar(0)),  // Clear keeps these: no stale memory
      colour(height, width, CV_8UC3),
      short_mask_copy(height, width, CV_8UC1),
      long_mask_copy(height, width, CV_8UC1, cv::Scalar(0)) {
  Clear();
}

void LongRangeResult::Clear() {
  colour.setTo(0);
  hair_mask.setTo(0);
  short_mask_copy.setTo(0);
  valid = false;
}
