// Small value types of the media engine: frame rates and rectangles.
#pragma once

#include <cstdint>

// A frame rate as numerator over denominator.
struct qdrational {
  int32_t num = 30;
  int32_t den = 1;
};

struct tagRECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
