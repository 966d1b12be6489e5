// BinaryMedianFilter: box counts from one integral build per call.
#include "modules/BinaryMedianFilter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

// Majority-filters a byte mask in place by comparing box counts from an integral table with a
// threshold. Init must come before any filter call; each of those goes through Prepare, which
// builds the table from the plane's incoming contents, so overwriting the plane afterwards does
// not disturb the counts. The filter variants differ in which pixels they visit and in whether the
// others are zeroed or kept. Init completes the new table before replacing the old one, so a size
// that throws leaves the previous state intact.
void BinaryMedianFilter::Init(int width, int height) {
  auto integral = std::make_unique<IntegralImage>();
  integral->Create(width, height);
  integral_ = std::move(integral);
  width_ = width;
  height_ = height;
}

// Filter calls after this throw std::logic_error until Init runs again.
void BinaryMedianFilter::Release() {
  integral_.reset();
  width_ = 0;
  height_ = 0;
}

int BinaryMedianFilter::MajorityThreshold(int radius) {
  const int64_t side = 2 * int64_t(radius) + 1;
  // Radius 1 gives 9 / 2 = 4, and since callers test with >, 5 of the 9 pixels are needed. Radius
  // 32768 already exceeds the int range and is capped.
  return int(std::min<int64_t>(side * side / 2, INT_MAX));
}

int BinaryMedianFilter::Prepare(const uint8_t* plane, uint8_t mask, int radius, int threshold) {
  if (!integral_) throw std::logic_error("BinaryMedianFilter: used before Init");
  if (!plane) throw std::invalid_argument("BinaryMedianFilter: no plane");
  if (radius < 0) throw std::invalid_argument("BinaryMedianFilter: negative radius");
  integral_->BuildFromMask(plane, mask);
  // Only -1 is replaced. Any other negative threshold is kept and turns every visited pixel to
  // 255, since no count is below 0.
  return threshold == -1 ? MajorityThreshold(radius) : threshold;
}

void BinaryMedianFilter::Apply(uint8_t* plane, uint8_t mask, int radius, int threshold) {
  const int t = Prepare(plane, mask, radius, threshold);
  // Must follow Prepare, which still needs the original bytes.
  std::memset(plane, 0, size_t(width_) * size_t(height_));
  // With height 10 and radius 2 this visits rows 2 to 7; a box larger than the plane visits none
  // and leaves it all 0.
  for (int y = radius; y < height_ - radius; ++y) {
    uint8_t* row = plane + size_t(y) * width_;
    for (int x = radius; x < width_ - radius; ++x)
      if (integral_->BoxSum(x, y, radius) > t) row[x] = 255;
  }
}

void BinaryMedianFilter::ApplyInside(uint8_t* plane, uint8_t mask, int radius, int threshold, int top, int bottom,
                                     int left, int right) {
  const int t = Prepare(plane, mask, radius, threshold);
  std::memset(plane, 0, size_t(width_) * size_t(height_));
  // 64-bit bounds: margins come from the caller's configuration. Starting at r + 1 keeps the
  // unclamped box inside the table.
  const int64_t y0 = std::max<int64_t>(int64_t(radius) + 1, int64_t(top) + 1);
  // With height 100, radius 2, top 10 and bottom 5, the rows filtered are 11 to 94.
  const int64_t y1 = std::min<int64_t>(int64_t(height_) - radius, int64_t(height_) - bottom);
  const int64_t x0 = std::max<int64_t>(int64_t(radius) + 1, int64_t(left) + 1);
  const int64_t x1 = std::min<int64_t>(int64_t(width_) - radius, int64_t(width_) - right);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = plane + size_t(y) * width_;
    for (int64_t x = x0; x < x1; ++x)
      if (integral_->BoxSumInside(int(x), int(y), radius) > t) row[x] = 255;
  }
}

void BinaryMedianFilter::ApplyInBlocks(uint8_t* plane, uint8_t mask, int radius, int threshold,
                                       const uint8_t* region, size_t regionBytes, int shift, int top, int bottom,
                                       int left, int right) {
  if (top < 0 || bottom < 0 || left < 0 || right < 0)
    throw std::invalid_argument("BinaryMedianFilter: negative margin");
  if (!region && regionBytes > 0) throw std::invalid_argument("BinaryMedianFilter: no region map");
  const int t = Prepare(plane, mask, radius, threshold);
  // A shift of 31 or more leaves no block to process (2^31 does not fit the block size).
  if (shift >= 31) return;
  // A negative shift counts as 0, giving blocks of one pixel.
  const int s = std::max(shift, 0);
  const int64_t block = int64_t(1) << s;
  const int64_t insideH = int64_t(height_) - top - bottom;
  const int64_t insideW = int64_t(width_) - left - right;
  if (insideH <= 0 || insideW <= 0) return;
  // Rounds down, so a partial block at the far edge has no entry in the region map: 100 rows with
  // shift 3 make 12 block rows.
  const int64_t rows = insideH >> s;
  const int64_t cols = insideW >> s;
  // Non-negative margins keep every processed block (y0 + B < height - bottom) inside the plane.
  for (int64_t i = 1; i < rows; ++i) {
    const int64_t y0 = top + i * block;
    // The comparison also stops at a block that ends exactly on the margin: with 96 rows, no
    // margins and blocks of 8, the one starting at row 88 is not filtered.
    if (y0 >= int64_t(height_) - bottom - block) break;
    for (int64_t k = 1; k < cols; ++k) {
      const int64_t x0 = left + k * block;
      if (x0 >= int64_t(width_) - right - block) break;
      const uint64_t at = uint64_t(i * cols + k);
      // The index only grows in this loop order, so once it passes the map no later block can be
      // inside it.
      if (at >= regionBytes) return;
      if (!(region[at] & 2)) continue;
      for (int64_t y = y0; y < y0 + block; ++y) {
        uint8_t* row = plane + size_t(y) * width_;
        for (int64_t x = x0; x < x0 + block; ++x)
          row[x] = integral_->BoxSum(int(x), int(y), radius) > t ? 255 : 0;
      }
    }
  }
}
