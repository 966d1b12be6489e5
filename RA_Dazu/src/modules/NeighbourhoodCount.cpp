// NeighbourhoodCount: the summed-area table and its clipped rectangle query.
#include "modules/NeighbourhoodCount.h"

#include <algorithm>

// Answers rectangle counts from a table of running sums, where entry (y, x) holds the marks above
// row y and left of column x. Resize must come first, then Build, before Count means anything,
// since only the zero border is set here.
void NeighbourhoodCount::Resize(cv::Size size) {
  size_ = cv::Size(std::max(0, size.width), std::max(0, size.height));
  const size_t entries = (static_cast<size_t>(size_.width) + 1) * (static_cast<size_t>(size_.height) + 1);
  table_.resize(entries);
  std::fill(table_.begin(), table_.begin() + static_cast<ptrdiff_t>(size_.width) + 1, 0);
  for (int y = 1; y <= size_.height; ++y) table_[static_cast<size_t>(y) * (static_cast<size_t>(size_.width) + 1)] = 0;
}

int32_t NeighbourhoodCount::Count(int64_t top, int64_t bottom, int64_t left, int64_t right) const {
  top = std::max<int64_t>(top, 0);
  left = std::max<int64_t>(left, 0);
  bottom = std::min<int64_t>(bottom, size_.height);
  right = std::min<int64_t>(right, size_.width);
  if (top >= bottom || left >= right) return 0;
  const size_t stride = static_cast<size_t>(size_.width) + 1;
  const auto at = [&](int64_t y, int64_t x) { return table_[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; };
  // The top-left block is subtracted twice, so it is added back: fully marked 3x3 grid, rows and
  // columns [1, 3): 9 - 3 - 3 + 1 = 4.
  return at(bottom, right) - at(top, right) - at(bottom, left) + at(top, left);
}
