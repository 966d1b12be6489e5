// BlobSums: a blob's four sums kept in 64 bits while pixels are gathered into it.
//
// A component of 300,000 pixels at 7.5 m sums past int32, so the labellers gather column, row,
// depth and infrared sums here and only Finish stores them in the blob, saturated; the means come
// from the 64-bit sums and stay exact.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "users/UserInformation.h"

// A 64-bit sum stored in a 32-bit field: held to the int32 range instead of wrapping.
inline int32_t SaturateSum(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Whether a stored sum may have been held to the range (its mean then comes from elsewhere).
inline bool IsSaturatedSum(int32_t v) { return v == INT32_MAX || v == INT32_MIN; }

// Counts add and the box and depth range widen to cover `other`; sums, means and centres stay.
void WidenBlob(blob& b, const blob& other);
// WidenBlob, and the four stored sums add, held to the int32 range; means and centres stay.
void AddBlob(blob& b, const blob& other);

struct BlobSums {
  int64_t column = 0;
  int64_t row = 0;
  int64_t depth = 0;
  int64_t infrared = 0;

  // A blob of the one pixel (x, y) at depth z with infrared value v: count 1, box, depth range,
  // sums, means and centres at the pixel.
  void Start(blob& b, int32_t x, int32_t y, int16_t z, int32_t v) {
    b.pixelCount = 1;
    b.top = b.bottom = b.centerY = b.mean1 = y;
    b.left = b.right = b.centerX = b.mean0 = x;
    b.minDepth = b.maxDepth = z;
    b.centerDepth = b.meanDepth = z;
    b.mean3 = v;
    b.sum0 = b.sum1 = b.sumDepth = b.sum3 = 0;
    column = x;
    row = y;
    depth = z;
    infrared = v;
  }

  // Adds pixel (x, y) at depth z with infrared value v to a blob that has at least one pixel.
  void Add(blob& b, int32_t x, int32_t y, int16_t z, int32_t v) {
    ++b.pixelCount;
    b.top = std::min(b.top, y);
    b.bottom = std::max(b.bottom, y);
    b.left = std::min(b.left, x);
    b.right = std::max(b.right, x);
    b.minDepth = std::min(b.minDepth, z);
    b.maxDepth = std::max(b.maxDepth, z);
    column += x;
    row += y;
    depth += z;
    infrared += v;
  }

  // Takes over another blob's pixels: counts and sums add, the box and depth range widen. An
  // empty side (count 0) adds nothing and takes nothing.
  void Merge(blob& b, const blob& other, const BlobSums& otherSums);

  // Stores the sums in the blob saturated to int32 and derives means (sum / count, from the
  // 64-bit sums) and centres; all seven are 0 when the count is below 1.
  void Finish(blob& b) const;
};
