// SuperpixelRecord: the statistics of one superpixel of a cell, indexed by its label.
#pragma once

#include <array>
#include <cstdint>

struct SuperpixelRecord {
  uint8_t label = 0;
  int32_t pixelCount = 0;
  std::array<float, 3> colorSum{};   // B, G, R
  std::array<float, 3> meanColor{};  // B, G, R; 0 with the sums when pixelCount is 0
  float meanConfidence = 0.0f;
  float vote = 0.0f;   // 0 from the clustering; set by the depth refinement
  uint8_t parent = 0;  // the label merged into while clustering; == label once returned

  // A fresh record for `index`: label and parent set to it, everything else 0.
  static SuperpixelRecord Fresh(int index) {
    SuperpixelRecord r;
    r.label = static_cast<uint8_t>(index);
    r.parent = r.label;
    return r;
  }
  // Means from the sums: sum x (1 / count) in double precision; all six values 0 for no pixels.
  void UpdateMean() {
    if (pixelCount <= 0) {
      colorSum = {};
      meanColor = {};
      return;
    }
    const double inverse = 1.0 / pixelCount;
    for (int c = 0; c < 3; ++c) meanColor[c] = static_cast<float>(colorSum[c] * inverse);
  }
};
