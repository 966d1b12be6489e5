// HueHistogramModel2: the hue follower with its bins and hue range from the depth parameters, reporting only boxes inside the picture.
#pragma once

#include <cstdint>
#include <span>

#include <opencv2/core/types.hpp>

#include "legacy/HueMeanShift.h"
#include "ue/ParamMap.h"
#include "users/LegacyUserInfo.h"

class HueHistogramModel2 {
public:
  HueHistogramModel2(int width, int height) { Init(width, height); }
  // Size and planes for width x height, 25 bins over 0..180, no reference picture. Throws
  // std::invalid_argument for a size below 1 or too large.
  void Init(int width, int height);
  // "hue_low_range", "hue_high_range", "bin_number" in that order; clears the reference. A missing
  // key throws std::out_of_range, a malformed one boost::bad_lexical_cast; keys read before it
  // keep their new values.
  void ReadParams(const ParamMap& params);
  void ClearImage() { hasImage_ = false; }
  int SetImage(std::span<const uint8_t> bgr);
  // Resets the result to an empty box (not valid, top and left INT_MAX, bottom and right 0),
  // then follows region's box (top, bottom, right, left) into bgr. True, with top, bottom,
  // right, left written and the flag set, only when the moved box starts inside the picture.
  // False without a reference picture, without a region or for a box without area or leaving
  // the picture. Throws std::invalid_argument, reading nothing, for a picture of another size.
  bool Update(std::span<const uint8_t> bgr, const ExtremityBox* region, ExtremityBox& result, bool& resultValid);

  int Bins() const { return bins_; }
  float HueLow() const { return range_[0]; }
  float HueHigh() const { return range_[1]; }

private:
  HuePlanes planes_;
  cv::Rect window_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  bool hasImage_ = false;
  int32_t bins_ = 25;
  int32_t channel_ = 0;
  float range_[2] = {0.0f, 180.0f};
};
