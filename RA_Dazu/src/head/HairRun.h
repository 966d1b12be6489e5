// HairRun: the hair run chosen on one ray of the hair detector's ray scan (sample indices).
#pragma once

#include <cstdint>

struct HairRun {
  int32_t start = 0;
  int32_t end = 0;  // inclusive
  int32_t length = 0;
};
