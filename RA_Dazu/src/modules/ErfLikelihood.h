// ErfLikelihood: the per-pixel probability of an observed colour under a per-channel Gaussian,
// integrated over the colour's unit-wide bin. Runs for every pixel of every frame, so it avoids
// library calls: a bit-level inverse square root and a four-coefficient rational erf.
#pragma once

#include <opencv2/core/matx.hpp>

#include <bit>
#include <cmath>
#include <cstdint>

namespace erf_likelihood {

// The probability of one 24-bit colour under a uniform distribution, 2^-24.
inline constexpr float kUniformDensity = 5.9604645e-8f;
// Keeps the inverse square root finite for a zero variance.
inline constexpr float kVarianceFloor = 5.9604646e-9f;

// 1 / sqrt(z): the bit-level estimate refined by one Newton step (relative error below 0.2 %).
inline float InverseSqrt(float z) {
  const uint32_t bits = 1597463007u - (std::bit_cast<uint32_t>(z) >> 1);
  const float y = std::bit_cast<float>(bits);
  return y * (1.5f - 0.5f * z * y * y);
}

// Abramowitz and Stegun 7.1.27 (absolute error below 5e-4), odd in z.
inline float Erf(float z) {
  constexpr float a1 = 0.278393f, a2 = 0.230389f, a3 = 0.000972f, a4 = 0.078108f;
  const float a = std::fabs(z);
  float d = 1.0f + a * (a1 + a * (a2 + a * (a3 + a * a4)));
  d = d * d;
  d = d * d;
  const float r = 1.0f - 1.0f / d;
  return z < 0.0f ? -r : r;
}

// Probability that a sample of N(mean, variance) falls into [value - 1/2, value + 1/2).
inline float BinProbability(float value, float mean, float variance) {
  const float d = value - mean;
  const float s = InverseSqrt(2.0f * variance + kVarianceFloor);
  return 0.5f * (Erf((d + 0.5f) * s) - Erf((d - 0.5f) * s));
}

// The product over the three channels.
inline float ColorProbability(const cv::Vec3f& colour, const cv::Vec3f& mean, const cv::Vec3f& variance) {
  return BinProbability(colour[0], mean[0], variance[0]) * BinProbability(colour[1], mean[1], variance[1]) *
         BinProbability(colour[2], mean[2], variance[2]);
}

}  // namespace erf_likelihood
