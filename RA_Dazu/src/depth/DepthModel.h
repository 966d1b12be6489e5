// Depth window model: 512 bins of 128 mm over the third plane (16-bit depths reach bin 255).
#pragma once

#include "depth/WindowHistogramModel.h"

class DepthModel : public WindowHistogramModel {
 public:
  static constexpr int kBinCount = 512;
  static constexpr int kBinWidth = 128;

  DepthModel(int imageWidth, int imageHeight, int top, int bottom, int left, int right);
};
