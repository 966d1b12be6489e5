// ClippedBox: a box of the head and hand stages (top, bottom, right, left; bottom and right
// exclusive) as the rectangle of its part inside an image.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core/types.hpp>

// Empty when nothing of the box lies inside `size`. 64-bit inputs: the sums and extents of outside
// boxes stay exact.
inline cv::Rect ClippedBox(int64_t top, int64_t bottom, int64_t right, int64_t left, cv::Size size) {
  const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(right, size.width);
  const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(bottom, size.height);
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Any box with top, bottom, right and left members.
template <class Box>
cv::Rect ClippedBox(const Box& b, cv::Size size) {
  return ClippedBox(b.top, b.bottom, b.right, b.left, size);
}
