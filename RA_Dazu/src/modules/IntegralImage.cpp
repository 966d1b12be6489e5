// IntegralImage: one-pass builds and the clamped four-entry queries.
#include "modules/IntegralImage.h"

#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>

// Builds a summed-area table so that the sum over any rectangle takes four reads. Create allocates
// the table without filling it, one of the Build methods must then fill it, and the queries read
// it until the next build or Release. Each entry holds the sum of all values up to and including
// its own row and column, with no extra zero row or column in front. A bad size throws before the
// old table is touched.
void IntegralImage::Create(int width, int height) {
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels)
    throw std::invalid_argument("IntegralImage: bad size " + std::to_string(width) + "x" + std::to_string(height));
  table_ = std::make_unique_for_overwrite<int32_t[]>(size_t(width) * size_t(height));
  width_ = width;
  height_ = height;
}

void IntegralImage::Release() {
  table_.reset();
  width_ = 0;
  height_ = 0;
}

// Keeps a running sum of the current row and adds the entry above. The plane must hold width_
// values per row without gaps. The rows 1 2 and 3 4 become 1 3 and 4 10.
template <typename T, typename Value>
void IntegralImage::Build(const T* plane, Value value) {
  if (!table_) throw std::logic_error("IntegralImage: build before Create");
  if (!plane) throw std::invalid_argument("IntegralImage: no plane to build from");
  // Unsigned totals: wrapping on overflow is defined.
  uint32_t* out = reinterpret_cast<uint32_t*>(table_.get());
  uint32_t run = 0;
  // The first row has no row above it, so it is filled on its own.
  for (int x = 0; x < width_; ++x) {
    run += value(plane[x]);
    out[x] = run;
  }
  for (int y = 1; y < height_; ++y) {
    const T* row = plane + size_t(y) * width_;
    uint32_t* cur = out + size_t(y) * width_;
    const uint32_t* above = cur - width_;
    run = 0;
    for (int x = 0; x < width_; ++x) {
      run += value(row[x]);
      cur[x] = above[x] + run;
    }
  }
}

void IntegralImage::BuildFromMask(const uint8_t* plane, uint8_t mask) {
  // A pixel counts once if it shares any bit with the mask; a mask of 0 counts nothing.
  Build(plane, [mask](uint8_t v) -> uint32_t { return (v & mask) != 0; });
}

void IntegralImage::BuildAtLeast(const int32_t* plane, int threshold) {
  Build(plane, [threshold](int32_t v) -> uint32_t { return v >= threshold; });
}

void IntegralImage::BuildSum16(const int16_t* plane) {
  // Negative values count as 0; converted directly, a -1 would lower the total by one.
  Build(plane, [](int16_t v) -> uint32_t { return v >= 0 ? uint32_t(v) : 0u; });
}

void IntegralImage::BuildSum32(const int32_t* plane) {
  Build(plane, [](int32_t v) -> uint32_t { return v >= 0 ? uint32_t(v) : 0u; });
}

uint32_t IntegralImage::Total(int left, int top, int right, int bottom) const {
  const uint32_t* t = reinterpret_cast<const uint32_t*>(table_.get());
  const size_t w = size_t(width_);
  // The left column and top row are exclusive, the right and bottom inclusive. In the table 1 3 /
  // 4 10, the corners 0, 0, 1, 1 give 10 - 4 - 3 + 1 = 4, the last pixel alone. Wrapped entries
  // still give the right result if the true sum fits in 32 bits.
  return t[size_t(bottom) * w + right] - t[size_t(bottom) * w + left] - t[size_t(top) * w + right] +
         t[size_t(top) * w + left];
}

int IntegralImage::BoxSum(int x, int y, int r) const {
  if (!table_) return 0;
  // Widened to 64 bits so that extreme coordinates or radii cannot overflow before the clamp.
  return static_cast<int>(Total(ClampX(int64_t(x) - r - 1), ClampY(int64_t(y) - r - 1), ClampX(int64_t(x) + r),
                                ClampY(int64_t(y) + r)));
}

int IntegralImage::BoxSumInside(int x, int y, int r) const {
  // The caller must guarantee these bounds, as the assert vanishes when NDEBUG is defined.
  assert(table_ && x - r - 1 >= 0 && y - r - 1 >= 0 && x + r < width_ && y + r < height_);
  return static_cast<int>(Total(x - r - 1, y - r - 1, x + r, y + r));
}

int IntegralImage::RectSum(int x0, int y0, int x1, int y1) const {
  if (!table_) return 0;
  return static_cast<int>(Total(ClampX(int64_t(x0) - 1), ClampY(int64_t(y0) - 1), ClampX(x1), ClampY(y1)));
}

float IntegralImage::BoxMean(int x, int y, int r) const {
  if (!table_) return std::numeric_limits<float>::quiet_NaN();
  const int left = ClampX(int64_t(x) - r - 1), top = ClampY(int64_t(y) - r - 1);
  const int right = ClampX(int64_t(x) + r), bottom = ClampY(int64_t(y) + r);
  // Counts only the pixels left after clamping, 9 for an unclamped r of 1. A box clamped to no
  // width or height yields 0 / 0, which is NaN, as for a missing table.
  const float area = float(right - left) * float(bottom - top);
  return float(Total(left, top, right, bottom)) / area;
}
