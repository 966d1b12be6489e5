// DepthView: the depth region-of-interest stage's writable x, y, depth and infrared planes at the processing size.
#pragma once

#include <cstdint>
#include <span>

#include "legacy/DepthPlanes.h"

// Not owning; each plane holds width x height values, row-major. Depth 0 means none, -1 depth a
// filter made invalid.
struct DepthView {
  std::span<int16_t> x;
  std::span<int16_t> y;
  std::span<int16_t> depth;
  std::span<int16_t> infrared;
  int32_t width = 0;
  int32_t height = 0;

  DepthPlanes Planes() const { return {x, y, depth, infrared}; }
};

