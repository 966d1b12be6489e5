// ChromaHistogram: a 32 x 32 histogram over the top five bits of two pixel channels (hue and
// saturation), each sample voting 3 for its bin and 1 for each neighbour inside the grid.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

class ChromaHistogram {
public:
  static constexpr int kSide = 32;
  static constexpr int kBins = kSide * kSide;

  ChromaHistogram();
  ChromaHistogram(const ChromaHistogram&) = delete;
  ChromaHistogram& operator=(const ChromaHistogram&) = delete;

  // value = first channel + 256 * second channel (the first two bytes of a pixel).
  void AddSample(uint32_t value);
  // Row-major index (second >> 3) * 32 + (first >> 3); bits above the second byte are ignored.
  static int Bin(uint32_t value) {
    return static_cast<int>(((value >> 11) & 31u) * kSide + ((value >> 3) & 31u));
  }
  // All bins and the total to 0.
  void Clear();

  float total = 0.0f;
  cv::Mat bins;        // 1 x 1024, CV_32F
  float* binData;      // first element of bins
  bool simd = false;   // the processor offers AVX2 or NEON
};
