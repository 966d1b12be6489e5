// PrepareRegions: chamfer steps in 64-bit sums, so a neighbour at the int32 limit cannot overflow.
#include "legacy/PrepareRegions.h"

#include <algorithm>

namespace {
int64_t Via(const int32_t* plane, int64_t index, bool inside) {
  return inside ? int64_t(plane[index]) + 1 : PrepareRegions::kFar;
}
}  // namespace

int32_t PrepareRegions::ForwardDistanceStep(int index, int x, int y, const int32_t* plane) const {
  const int64_t w = width;
  int64_t best = plane[index];
  best = std::min(best, Via(plane, index - 1, x > 0));
  best = std::min(best, Via(plane, index - w, y > 0));
  best = std::min(best, Via(plane, index - w - 1, x > 0 && y > 0));
  best = std::min(best, Via(plane, index - w + 1, x < width - 1 && y > 0));
  return int32_t(best);
}

int32_t PrepareRegions::BackwardDistanceStep(int index, int x, int y, const int32_t* plane) const {
  const int64_t w = width;
  int64_t best = plane[index];
  best = std::min(best, Via(plane, index + 1, x < width - 1));
  best = std::min(best, Via(plane, index + w, y < height - 1));
  best = std::min(best, Via(plane, index + w - 1, x > 0 && y < height - 1));
  best = std::min(best, Via(plane, index + w + 1, x < width - 1 && y < height - 1));
  return int32_t(best);
}
