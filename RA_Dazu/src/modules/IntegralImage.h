// IntegralImage: a summed-area table of 32-bit totals answering box and rectangle sums in constant time.
#pragma once

#include <cstdint>
#include <memory>

// Entry (x, y) holds the total over every pixel (i, j) with i <= x and j <= y; there is no
// zero row or column. Clamped queries therefore leave out row 0 and column 0 where a box
// reaches the top or left edge. Totals wrap on 32-bit overflow.
class IntegralImage {
public:
  static constexpr int64_t kMaxPixels = int64_t(1) << 28;

  // Allocates width x height entries (undefined until built). Throws std::invalid_argument for a
  // size without area or above kMaxPixels. Replaces any earlier table.
  void Create(int width, int height);
  void Release();

  // Each builder reads exactly width x height row-major elements and overwrites the whole table.
  // Throws std::logic_error before Create and std::invalid_argument for a null plane.
  void BuildFromMask(const uint8_t* plane, uint8_t mask);         // 1 where (pixel & mask) != 0
  void BuildAtLeast(const int32_t* plane, int threshold);         // 1 where pixel >= threshold
  void BuildSum16(const int16_t* plane);                          // the pixel when >= 0, else 0
  void BuildSum32(const int32_t* plane);                          // the pixel when >= 0, else 0

  // Total over columns x - r .. x + r and rows y - r .. y + r, clamped to the grid.
  int BoxSum(int x, int y, int r) const;
  // The same box unclamped: the caller guarantees x - r - 1 >= 0, y - r - 1 >= 0 and x + r,
  // y + r inside the grid.
  int BoxSumInside(int x, int y, int r) const;
  // Total over (x0, y0) .. (x1, y1), corners included, clamped like BoxSum.
  int RectSum(int x0, int y0, int x1, int y1) const;
  // Clamped box total (as unsigned) over the clamped area; an area of 0 gives NaN.
  float BoxMean(int x, int y, int r) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  const int32_t* Table() const { return table_.get(); }

private:
  template <typename T, typename Value>
  void Build(const T* plane, Value value);
  // The four-term total with exclusive left/top and inclusive right/bottom, already in the grid.
  uint32_t Total(int left, int top, int right, int bottom) const;
  // Limited to the grid; 64-bit so that no coordinate or radius overflows before the clamp.
  int ClampX(int64_t v) const { return v > width_ - 1 ? width_ - 1 : (v < 0 ? 0 : int(v)); }
  int ClampY(int64_t v) const { return v > height_ - 1 ? height_ - 1 : (v < 0 ? 0 : int(v)); }

  std::unique_ptr<int32_t[]> table_;
  int width_ = 0;
  int height_ = 0;
};
