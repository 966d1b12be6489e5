// HueHistogramModel: follows a box of the previous colour picture into the current one by its hue histogram (25 bins over 0..180).
#pragma once

#include <cstdint>
#include <span>

#include <opencv2/core/types.hpp>

#include "legacy/HueMeanShift.h"
#include "users/LegacyUserInfo.h"

class HueHistogramModel {
public:
  // Throws std::invalid_argument for a size below 1 or too large.
  HueHistogramModel(int width, int height);

  // bgr: width x height x 3 bytes, the next Update's reference. Returns 0.
  int SetImage(std::span<const uint8_t> bgr);
  // Moves window (left, top, width, height read) into bgr by mean shift and writes the moved box
  // and its valid flag. False, result untouched, before the first SetImage, for a window without
  // area or one that leaves the picture. Throws std::invalid_argument, reading nothing, for a
  // picture of another size.
  bool Update(std::span<const uint8_t> bgr, ExtremityBox& result, bool& resultValid, ExtremityBox window);

  static constexpr int kBins = 25;
  static constexpr float kHueLow = 0.0f;
  static constexpr float kHueHigh = 180.0f;

private:
  HuePlanes planes_;
  cv::Rect window_;
  int32_t width_;
  int32_t height_;
  int32_t area_;
  bool hasImage_ = false;
};
