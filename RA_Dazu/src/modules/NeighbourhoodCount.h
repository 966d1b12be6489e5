// NeighbourhoodCount: how many marked pixels lie in a rectangle around a pixel, for the colour
// histories that forget around users: one pass to build, four reads per question.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <vector>

class NeighbourhoodCount {
public:
  // Sizes the table for a grid; allocates only when the grid grows.
  void Resize(cv::Size size);
  // Marks pixel (y, x) wherever marked(y, x) holds, over the whole grid, row by row.
  template <typename Marked>
  void Build(const Marked& marked) {
    const size_t stride = static_cast<size_t>(size_.width) + 1;
    for (int y = 0; y < size_.height; ++y) {
      const int32_t* above = &table_[static_cast<size_t>(y) * stride];
      int32_t* row = &table_[static_cast<size_t>(y + 1) * stride];
      int32_t run = 0;
      for (int x = 0; x < size_.width; ++x) {
        run += marked(y, x) ? 1 : 0;
        row[x + 1] = above[x + 1] + run;
      }
    }
  }
  // Marked pixels in rows [top, bottom) and columns [left, right), clipped to the grid; an empty
  // or inverted rectangle holds none. 64-bit bounds, so no window arithmetic overflows.
  int32_t Count(int64_t top, int64_t bottom, int64_t left, int64_t right) const;
  cv::Size Size() const { return size_; }

private:
  cv::Size size_;
  std::vector<int32_t> table_;  // (height + 1) x (width + 1), row 0 and column 0 zero
};
