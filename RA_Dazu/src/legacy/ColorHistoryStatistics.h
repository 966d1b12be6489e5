// Colour-history statistics shared by learning, classification and the view: brightness gain, chromaticity residual, histogram bins.
#pragma once

#include <cmath>
#include <cstdint>

namespace color_history {

// The brightness gain that best maps the mean m onto the colour p, weighted by the inverse
// variances i. A black mean (or all weights 0) gives 1: there is no gain to measure, and 0 / 0
// would carry NaN into the running distortions.
inline float Gain(const uint8_t* p, const uint8_t* m, const float* i) {
  float num = 0.0f, den = 0.0f;
  for (int k = 0; k < 3; ++k) {
    num += float(int(p[k]) * m[k]) * i[k];
    den += float(int(m[k]) * m[k]) * i[k];
  }
  return den != 0.0f ? num / den : 1.0f;
}

// What remains of p after the gain: sum of |p_k - gain x m_k| x sqrt(i_k).
inline float Residual(const uint8_t* p, const uint8_t* m, const float* i, float gain) {
  float cd = 0.0f;
  for (int k = 0; k < 3; ++k) cd += std::fabs(float(p[k]) - gain * float(m[k])) * std::sqrt(i[k]);
  return cd;
}

// floor(v) limited to 0 .. bins - 1; NaN counts as 0, so no value can index outside.
inline int ClampedBin(double v, int bins) {
  if (!(v >= 0.0)) return 0;
  if (v >= double(bins - 1)) return bins - 1;
  return int(v);
}

}  // namespace color_history
