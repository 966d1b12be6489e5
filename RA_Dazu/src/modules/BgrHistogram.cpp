// BgrHistogram: neighbour votes over the 64 x 64 x 64 colour cube, clearing and normalising.
#include "modules/BgrHistogram.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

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

void BgrHistogram::AddCounts(const uint32_t* counts) {
  constexpr int kPlane = kSide * kSide;
  uint64_t votes = 0;  // whole numbers: the total rounds once, however many samples
  for (int r = 0; r < kSide; ++r) {
    for (int g = 0; g < kSide; ++g) {
      const int start = r * kPlane + g * kSide;
      const uint32_t* c = counts + start;
      float* cell = binData + start;
      for (int b = 0; b < kSide; ++b) {
        uint64_t v = 3u * uint64_t{c[b]};
        if (r > 0) v += c[b - kPlane];
        if (r < kSide - 1) v += c[b + kPlane];
        if (g > 0) v += c[b - kSide];
        if (g < kSide - 1) v += c[b + kSide];
        if (b > 0) v += c[b - 1];
        if (b < kSide - 1) v += c[b + 1];
        cell[b] += static_cast<float>(v);
        votes += v;
      }
    }
  }
  total += static_cast<float>(votes);
}

void BgrHistogram::Clear() {
  // Not setTo: OpenCV's fill takes a heap block per call, and this runs every frame.
  std::fill(binData, binData + kBins, 0.0f);
  total = 0.0f;
}

void BgrHistogram::Normalize() {
  if (total == 0.0f) return;
  const float scale = 1.0f / total;
  for (int i = 0; i < kBins; ++i) binData[i] *= scale;
  total = 1.0f;
}
