// ColorHistoryView: read-only access to one buffer set's colour history for the colour graph cut's per-pixel distance.
#pragma once

#include <cstdint>

class ColorHistoryModel;
class UE_Data;

// What the history says of one pixel's colour.
struct ColorHistoryDistance {
  uint8_t valid = 0;
  float lightingConfidence = 0.0f;
  float distance = 0.0f;         // sum of d_k^2 / v_k, or 1000 beyond the L1 limit
  float varianceProduct = 0.0f;  // v_B x v_G x v_R
};

class ColorHistoryView {
public:
  // Takes the mean, variance, valid-flag, variance-inverse and lighting-confidence buffers of the
  // set for reading (waiting for each) and the L1 limit of the model's record. A missing buffer
  // raises the set's lookup error, one of another size std::invalid_argument; the view is then
  // left unbound.
  void Bind(const ColorHistoryModel& model, UE_Data* set);

  // pixel: linear index below width x height; colour packed B | G << 8 | R << 16. An unbound
  // view, an index outside the picture and a pixel without history give valid 0 and zeros.
  ColorHistoryDistance Distance(int64_t pixel, uint32_t color) const;

private:
  const uint8_t* mean_ = nullptr;
  const uint16_t* variance_ = nullptr;
  const uint8_t* valid_ = nullptr;
  const float* varianceInverse_ = nullptr;
  const float* lightingConfidence_ = nullptr;
  int64_t pixelCount_ = 0;
  int32_t maxL1_ = 0;
};
