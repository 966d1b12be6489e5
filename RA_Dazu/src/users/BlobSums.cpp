// BlobSums: merging two gathered blobs and storing the result; adding one blob to another.
#include "users/BlobSums.h"

// Two ways of joining pixel regions live here. AddBlob works on the sums stored in the blobs,
// while Merge adds 64-bit sums held beside them; both leave the count, box and depth range to
// WidenBlob. After Merge the blob's stored sums and means lag behind until Finish writes them, so
// Finish belongs after the last Merge.
void WidenBlob(blob& b, const blob& other) {
  b.pixelCount += other.pixelCount;
  b.top = std::min(b.top, other.top);
  b.bottom = std::max(b.bottom, other.bottom);
  b.left = std::min(b.left, other.left);
  b.right = std::max(b.right, other.right);
  b.minDepth = std::min(b.minDepth, other.minDepth);
  b.maxDepth = std::max(b.maxDepth, other.maxDepth);
}

void AddBlob(blob& b, const blob& other) {
  WidenBlob(b, other);
  // The cast makes the addition 64-bit: 2,000,000,000 + 500,000,000 is held at 2,147,483,647
  // instead of overflowing.
  b.sum0 = SaturateSum(int64_t(b.sum0) + other.sum0);
  b.sum1 = SaturateSum(int64_t(b.sum1) + other.sum1);
  b.sumDepth = SaturateSum(int64_t(b.sumDepth) + other.sumDepth);
  b.sum3 = SaturateSum(int64_t(b.sum3) + other.sum3);
}

void BlobSums::Merge(blob& b, const blob& other, const BlobSums& otherSums) {
  // A default blob has top and left 0, so widening with an empty side would drag the box to the
  // image corner.
  if (other.pixelCount < 1) return;
  if (b.pixelCount < 1) {
    b = other;
    *this = otherSums;
    return;
  }
  WidenBlob(b, other);
  column += otherSums.column;
  row += otherSums.row;
  depth += otherSums.depth;
  infrared += otherSums.infrared;
}

void BlobSums::Finish(blob& b) const {
  b.sum0 = SaturateSum(column);
  b.sum1 = SaturateSum(row);
  b.sumDepth = SaturateSum(depth);
  b.sum3 = SaturateSum(infrared);
  if (b.pixelCount >= 1) {
    const int64_t n = b.pixelCount;
    b.mean0 = SaturateSum(column / n);
    b.mean1 = SaturateSum(row / n);
    b.meanDepth = SaturateSum(depth / n);
    b.mean3 = SaturateSum(infrared / n);
    b.centerX = static_cast<int32_t>((int64_t(b.left) + b.right) / 2);
    b.centerY = static_cast<int32_t>((int64_t(b.top) + b.bottom) / 2);
    b.centerDepth = (int32_t(b.minDepth) + b.maxDepth) / 2;
  } else {
    b.mean0 = b.mean1 = b.meanDepth = b.mean3 = 0;
    b.centerX = b.centerY = b.centerDepth = 0;
  }
}
