// BgrHistogram: a 64 x 64 x 64 colour model over the top six bits of B, G and R, each sample
// voting 3 for its own cell and 1 for each of its six face neighbours inside the cube.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

class BgrHistogram {
public:
  static constexpr int kSide = 64;
  static constexpr int kBins = kSide * kSide * kSide;

  BgrHistogram();
  // Deep copies: binData always points into the histogram's own bins.
  BgrHistogram(const BgrHistogram& other);
  BgrHistogram& operator=(const BgrHistogram& other);

  // A BGR pixel read as a little-endian number: B in bits 0-7, G 8-15, R 16-23; bits 24-31 ignored.
  void AddSample(uint32_t colour);
  // The votes of counts[k] samples in every cell k (kBins counts, indexed like the bins): the
  // same bins as that many AddSample calls, in one pass over the cube instead of one per pixel.
  void AddCounts(const uint32_t* counts);
  static uint32_t Pack(uint8_t b, uint8_t g, uint8_t r) {
    return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16);
  }
  // R is the slowest axis (stride 4096), B the fastest.
  static int BinIndex(uint8_t b, uint8_t g, uint8_t r) { return (r >> 2) * kSide * kSide + (g >> 2) * kSide + (b >> 2); }
  float Bin(int index) const { return binData[index]; }
  float Bin(uint8_t b, uint8_t g, uint8_t r) const { return binData[BinIndex(b, g, r)]; }
  // total and every bin to 0.
  void Clear();
  // Scales the bins to sum to 1 (total becomes 1); an empty histogram is left as it is.
  void Normalize();

  float total = 0.0f;
  cv::Mat bins;       // 1 x 262144, CV_32F; never reallocated
  float* binData;     // first element of bins; readers index it with BinIndex
  bool simd = false;  // the processor offers AVX2 or NEON
};
