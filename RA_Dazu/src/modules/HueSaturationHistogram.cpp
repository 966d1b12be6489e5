// HueSaturationHistogram: neighbour votes over the 64 x 64 hue-saturation grid.
#include "modules/HueSaturationHistogram.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

HueSaturationHistogram::HueSaturationHistogram()
    : bins(1, kBins, CV_32F, cv::Scalar(0)),
      binData(bins.ptr<float>()),
      simd(cv::checkHardwareSupport(CV_CPU_AVX2) || cv::checkHardwareSupport(CV_CPU_NEON)) {}

HueSaturationHistogram::HueSaturationHistogram(const HueSaturationHistogram& other)
    : total(other.total), bins(other.bins.clone()), binData(bins.ptr<float>()), simd(other.simd) {}

HueSaturationHistogram& HueSaturationHistogram::operator=(const HueSaturationHistogram& other) {
  if (this != &other) {
    other.bins.copyTo(bins);  // same size and type: copies into the existing block
    total = other.total;
    simd = other.simd;
  }
  return *this;
}

void HueSaturationHistogram::AddSample(uint8_t h, uint8_t s) {
  const int hi = h >> 2;
  const int si = s >> 2;
  float* cell = binData + si * kSide + hi;
  cell[0] += 3.0f;
  total += 3.0f;
  if (hi > 0) cell[-1] += 1.0f, total += 1.0f;
  if (hi < kSide - 1) cell[1] += 1.0f, total += 1.0f;
  if (si > 0) cell[-kSide] += 1.0f, total += 1.0f;
  if (si < kSide - 1) cell[kSide] += 1.0f, total += 1.0f;
}

void HueSaturationHistogram::Clear() {
  // Not setTo: OpenCV's fill takes a heap block per call, and this runs every frame.
  std::fill(binData, binData + kBins, 0.0f);
  total = 0.0f;
}
