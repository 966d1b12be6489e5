// Infrared window model: 128 bins of 512 units over the fourth plane (values reach bin 63).
#pragma once

#include "depth/WindowHistogramModel.h"

class IRModel : public WindowHistogramModel {
 public:
  static constexpr int kBinCount = 128;
  static constexpr int kBinWidth = 512;

  IRModel(int imageWidth, int imageHeight, int top, int bottom, int left, int right);
};
