// BlobMillimetres: a span of pixels in millimetres at a blob's mean depth, as the depth side's
// size thresholds measure it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The mean depth and the result are held to 16 bits as the tuning expects, saturated rather than
// wrapped so that a large span cannot come out small.
inline int16_t BlobDepth16(int32_t meanDepth) {
  return int16_t(std::clamp(meanDepth, int32_t(INT16_MIN), int32_t(INT16_MAX)));
}

inline int BlobMillimetres(int pixels, int32_t meanDepth, float focal) {
  const double mm = std::trunc(double(pixels) * double(BlobDepth16(meanDepth)) / double(focal));
  return int(std::clamp(mm, double(INT16_MIN), double(INT16_MAX)));
}
