// DepthPlanes: the four 16-bit planes the legacy depth side reads, each width x height, row-major.
#pragma once

#include <cstdint>
#include <span>

struct DepthPlanes {
  std::span<const int16_t> x;         // the frame's x-table (mm)
  std::span<const int16_t> y;         // the frame's y-table (mm)
  std::span<const int16_t> depth;     // mm, 0 where the camera has none
  std::span<const int16_t> infrared;
};
