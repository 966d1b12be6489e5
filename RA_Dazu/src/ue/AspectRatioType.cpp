// AspectRatioType from a colour size.
#include "ue/AspectRatioType.h"

#include <cstdint>

// Sorts a size by exact cross-multiplication in 64 bits: 640x480 gives 1920 == 1920, Landscape4x3.
AspectRatioType AspectRatioTypeFromSize(int width, int height) {
  const int64_t w = width, h = height;
  if (w > h) return 3 * w == 4 * h ? Landscape4x3 : Landscape16x9;
  return 4 * w == 3 * h ? Portrait3x4 : Portrait9x16;
}
