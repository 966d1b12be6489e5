// CorrelationPattern: a small colour block with its sums, matched by normalised cross-correlation.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <opencv2/core/mat.hpp>

template <int W, int H>
struct CorrelationPattern {
  static constexpr int kWidth = W;
  static constexpr int kHeight = H;
  static constexpr int kSamples = W * H * 3;

  double sum = 0.0;
  double sumOfSquares = 0.0;
  std::array<uint8_t, kSamples> block{};

  // Copies the W x H window of an 8-bit BGR picture whose top-left is (x, y); the caller keeps it
  // inside the picture.
  void Set(const cv::Mat& image, int x, int y) {
    double s = 0.0, q = 0.0;
    for (int r = 0; r < H; ++r) {
      const uint8_t* src = image.ptr<uint8_t>(y + r) + x * 3;
      uint8_t* dst = block.data() + r * W * 3;
      for (int i = 0; i < W * 3; ++i) {
        dst[i] = src[i];
        s += src[i];
        q += double(src[i]) * src[i];
      }
    }
    sum = s;
    sumOfSquares = q;
  }

  // Correlation of the W x H window at top-left (x, y) of `image` with this block: the normalised
  // cross-correlation, or for a block without variation one minus the RMS difference over 255.
  double Correlate(const cv::Mat& image, int x, int y) const {
    // Integer sums are exact for 363 samples of 8 bits.
    int64_t s1 = 0, q1 = 0, c = 0;
    for (int r = 0; r < H; ++r) {
      const uint8_t* cand = image.ptr<uint8_t>(y + r) + x * 3;
      const uint8_t* pat = block.data() + r * W * 3;
      for (int i = 0; i < W * 3; ++i) {
        const int v = cand[i];
        s1 += v;
        q1 += v * v;
        c += v * pat[i];
      }
    }
    return Combine(double(s1), double(q1), double(c));
  }

  // The same for a block of exactly W x H BGR pixels given as a picture of its own.
  double Correlate(const cv::Mat& candidate) const { return Correlate(candidate, 0, 0); }

 private:
  double Combine(double s1, double q1, double c) const {
    constexpr double n = kSamples;
    // Rounding can take a flat block's variance a hair below zero.
    const double a = std::sqrt(std::max(0.0, q1 - s1 * s1 / n));
    const double b = std::sqrt(std::max(0.0, sumOfSquares - sum * sum / n));
    if (a != 0.0 && b != 0.0) return (c - s1 * sum / n) / (a * b);
    return 1.0 - std::sqrt(std::max(0.0, q1 + sumOfSquares - 2.0 * c) / n) / 255.0;
  }
};
