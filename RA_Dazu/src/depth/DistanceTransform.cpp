// Distance to low values: the city-block transform through the image library, and the two-pass
// chamfer transform on named buffers.
#include "depth/DistanceTransform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "data/BufferReadyGuard.h"
#include "data/BufferTypeElementSize.h"
#include "data/UE_Buffer.h"

namespace {

// Gives each pixel its distance to the nearest pixel on one side of a threshold. The
// DistanceTransformBelow overloads measure city-block distance to values under it and all end in
// one helper, the buffer form passing through the raw-pointer form. ChamferDistanceAbove measures
// to values at or above it with its own two sweeps, counting 1 for a straight step and this
// constant, the root of 2, for a diagonal one. Both buffer functions hold a guard on the
// destination while they check sizes and write.
constexpr float kDiagonal = 1.4142135f;

// The low-value pixels become the zeros the image library measures to.
void DistanceBelowInto(const cv::Mat& src, uint8_t threshold, cv::Mat& dst) {
  cv::Mat zeros;
  // The comparison gives 255 at or above the threshold and 0 below. With a threshold of 10 the row
  // 5, 20, 20, 30 becomes 0, 255, 255, 255 and its distances 0, 1, 2, 3.
  cv::compare(src, cv::Scalar(threshold), zeros, cv::CMP_GE);
  cv::distanceTransform(zeros, dst, cv::DIST_L1, 3, CV_32F);
}

// The buffers' sizes, once both are checked to be width x height of bytes and of floats.
cv::Size CheckedBuffers(const UE_Buffer& src, const UE_Buffer& dst, const char* what) {
  const int64_t w = src.Width();
  const int64_t h = src.Height();
  if (BufferTypeElementSize(src.Type()) != 1 || BufferTypeElementSize(dst.Type()) != 4)
    throw std::invalid_argument(std::string(what) + ": source must hold bytes and destination floats");
  // Sizes are held in 64 bits and bounded here, so the narrowing to int below cannot lose digits.
  if (dst.Width() != w || dst.Height() != h || w < 0 || h < 0 || w > std::numeric_limits<int>::max() ||
      h > std::numeric_limits<int>::max())
    throw std::invalid_argument(std::string(what) + ": source " + std::to_string(w) + "x" + std::to_string(h) +
                                " and destination " + std::to_string(dst.Width()) + "x" +
                                std::to_string(dst.Height()) + " differ");
  return cv::Size(static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

void DistanceTransformBelow(const cv::Mat& src, int threshold, cv::Mat& dst) {
  if (src.dims != 2 || src.type() != CV_8UC1 || dst.dims != 2 || dst.type() != CV_32FC1 || src.size() != dst.size())
    throw std::invalid_argument("DistanceTransformBelow: needs an 8-bit source and a float destination of one size");
  // Comes after the type check, so an empty plane of the wrong type still throws.
  if (src.empty()) return;
  // Same size and type: the transform writes into the destination's own storage.
  DistanceBelowInto(src, static_cast<uint8_t>(threshold), dst);
}

void DistanceTransformBelow(const uint8_t* src, uint8_t threshold, float* dst, int width, int height) {
  // Tested before the pointers, so an empty plane may come with null data.
  if (width <= 0 || height <= 0) return;
  if (!src || !dst) throw std::invalid_argument("DistanceTransformBelow: no data");
  // Both headers wrap the caller's memory without copying, so rows must be packed with no padding.
  // The cast only satisfies the constructor; the source is just read.
  const cv::Mat in(height, width, CV_8UC1, const_cast<uint8_t*>(src));
  cv::Mat out(height, width, CV_32FC1, dst);
  DistanceBelowInto(in, threshold, out);
}

void DistanceTransformBelow(UE_Buffer& src, uint8_t threshold, UE_Buffer& dst) {
  // Declared first so that it outlives the last write and is also released when a check throws.
  const BufferReadyGuard ready(&dst);
  const cv::Size size = CheckedBuffers(src, dst, "DistanceTransformBelow");
  const auto* in = static_cast<const uint8_t*>(src.Data());
  auto* out = static_cast<float*>(dst.DataNoWait());
  DistanceTransformBelow(in, threshold, out, size.width, size.height);
}

// The first sweep carries distances from the left and above, the second from the right and below.
// From a single source at the corner, the pixel two across and one down gets 1 + 1.414 = 2.414.
void ChamferDistanceAbove(UE_Buffer& src, int threshold, UE_Buffer& dst) {
  const BufferReadyGuard ready(&dst);
  const cv::Size size = CheckedBuffers(src, dst, "ChamferDistanceAbove");
  const auto* v = static_cast<const uint8_t*>(src.Data());
  auto* d = static_cast<float*>(dst.DataNoWait());
  const int w = size.width;
  const int h = size.height;
  // Infinity marks a pixel not reached yet, and adding a step leaves it infinite. If no pixel
  // meets the threshold, the whole result stays infinite.
  const float inf = std::numeric_limits<float>::infinity();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t i = int64_t(y) * w + x;
      if (v[i] >= threshold) {
        d[i] = 0.0f;
        continue;
      }
      float best = inf;
      if (x > 0) best = std::min(best, d[i - 1] + 1.0f);
      if (y > 0) {
        best = std::min(best, d[i - w] + 1.0f);
        if (x > 0) best = std::min(best, d[i - w - 1] + kDiagonal);
        if (x + 1 < w) best = std::min(best, d[i - w + 1] + kDiagonal);
      }
      d[i] = best;
    }
  }
  // The order must be reversed, since each pixel reads right and lower neighbours already
  // completed by this sweep. With a threshold of 128, the row 0, 0, 255 leaves the first sweep as
  // infinity, infinity, 0 and this one as 2, 1, 0.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = w - 1; x >= 0; --x) {
      const int64_t i = int64_t(y) * w + x;
      if (v[i] >= threshold) continue;
      // Starting from the first sweep's value keeps the smaller of the two directions.
      float best = d[i];
      if (x + 1 < w) best = std::min(best, d[i + 1] + 1.0f);
      if (y + 1 < h) {
        best = std::min(best, d[i + w] + 1.0f);
        if (x + 1 < w) best = std::min(best, d[i + w + 1] + kDiagonal);
        if (x > 0) best = std::min(best, d[i + w - 1] + kDiagonal);
      }
      d[i] = best;
    }
  }
}
