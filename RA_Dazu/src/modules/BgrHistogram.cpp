// BgrHistogram: neighbour votes over the 64 x 64 x 64 colour cube, clearing and normalising.
#include "modules/BgrHistogram.h"

#include <opencv2/core/utility.hpp>

BgrHistogram::BgrHistogram()
    : bins(1, kBins, CV_32F, cv::Scalar(0)),
      binData(bins.ptr<float>()),
      simd(cv::checkHardwareSupport(CV_CPU_AVX2) || cv::checkHardwareSupport(CV_CPU_NEON)) {}

BgrHistogram::BgrHistogram(const BgrHistogram& other)
    : total(other.total), bins(other.bins.clone()), binData(bins.ptr<float>()), simd(other.simd) {}

BgrHistogram& BgrHistogram::operator=(const BgrHistogram& other) {
  if (this != &other) {
    other.bins.copyTo(bins);  // same size and type: copies into the existing block
    total = other.total;
    simd = other.simd;
  }
  return *this;
}

void BgrHistogram::AddSample(uint32_t colour) {
  constexpr int kPlane = kSide * kSide;
  const int b = static_cast<int>((colour >> 2) & 63u);
  const int g = static_cast<int>((colour >> 10) & 63u);
  const int r = static_cast<int>((colour >> 18) & 63u);
  float* cell = binData + r * kPlane + g * kSide + b;
  // total grows one vote at a time, as each bin does, so large totals round the same way.
  cell[0] += 3.0f;
  total += 3.0f;
  if (r > 0) cell[-kPlane] += 1.0f, total += 1.0f;
  if (r < kSide - 1) cell[kPlane] += 1.0f, total += 1.0f;
  if (g > 0) cell[-kSide] += 1.0f, total += 1.0f;
  if (g < kSide - 1) cell[kSide] += 1.0f, total += 1.0f;
  if (b > 0) cell[-1] += 1.0f, total += 1.0f;
  if (b < kSide - 1) cell[1] += 1.0f, total += 1.0f;
}

void BgrHistogram::Clear() {
  bins.setTo(cv::Scalar(0));
  total = 0.0f;
}

void BgrHistogram::Normalize() {
  if (total == 0.0f) return;
  const float scale = 1.0f / total;
  for (int i = 0; i < kBins; ++i) binData[i] *= scale;
  total = 1.0f;
}
