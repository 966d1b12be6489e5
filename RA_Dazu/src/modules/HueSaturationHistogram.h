// HueSaturationHistogram: a 64 x 64 hue-saturation model over the top six bits of H and S, each
// sample voting 3 for its own cell and 1 for each of its four neighbours inside the grid.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

class HueSaturationHistogram {
public:
  static constexpr int kSide = 64;
  static constexpr int kBins = kSide * kSide;

  HueSaturationHistogram();
  // Deep copies: binData always points into the histogram's own bins.
  HueSaturationHistogram(const HueSaturationHistogram& other);
  HueSaturationHistogram& operator=(const HueSaturationHistogram& other);

  // S is the slow axis (stride 64), H the fast one. Hue runs 0..179, so hue cells 46..63 stay
  // empty and 45 gets neighbour votes only.
  static int BinIndex(uint8_t h, uint8_t s) { return (s >> 2) * kSide + (h >> 2); }
  // The first two bytes of an HSV pixel.
  void AddSample(uint8_t h, uint8_t s);
  float Bin(int index) const { return binData[index]; }
  // total and every bin to 0.
  void Clear();

  float total = 0.0f;
  cv::Mat bins;       // 1 x 4096, CV_32F; never reallocated
  float* binData;     // first element of bins
  bool simd = false;  // the processor offers AVX2 or NEON
};
