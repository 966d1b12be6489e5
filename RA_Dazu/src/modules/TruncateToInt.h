// Float to int toward zero, held to the int range (NaN gives 0), for filter states written into boxes.
#pragma once

#include <cmath>

inline int TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}
