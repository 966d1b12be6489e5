// PrepareRegions: the legacy region preparation; here its chamfer distance steps over width x height planes.
#pragma once

#include <cstdint>

class PrepareRegions {
public:
  // Distance of a pixel with no seed; a far neighbour inside the plane offers far + 1.
  static constexpr int32_t kFar = 1073741823;

  // The new value of pixel (x, y) at index y x width + x in the forward pass (rows from the
  // top, each from the left): the least of its own value and, each + 1, its left, upper,
  // upper-left and upper-right neighbours. A neighbour outside the plane counts as far. The
  // caller stores the result; with 0 at seeds and far elsewhere, a forward then a backward
  // pass leave each pixel's chessboard distance to the nearest seed.
  int32_t ForwardDistanceStep(int index, int x, int y, const int32_t* plane) const;
  // The same with the right, lower, lower-left and lower-right neighbours, for the reverse order.
  int32_t BackwardDistanceStep(int index, int x, int y, const int32_t* plane) const;

  int32_t width = 0;
  int32_t height = 0;
};
