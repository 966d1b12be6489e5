// Exact Euclidean distance of every pixel to the nearest zero pixel of a mask (as
// cv::distanceTransform with DIST_L2 and DIST_MASK_PRECISE), with its work buffers kept from
// frame to frame: OpenCV's allocates several hundred row buffers per call.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

class DistanceTransform {
public:
  // `mask`: 8-bit, one channel; `distance` becomes a float image of its size. The first call for a
  // size sizes the buffers; later ones allocate nothing.
  void Run(const cv::Mat& mask, cv::Mat& distance);

private:
  // Rows go in this many bands, each on a worker with its own envelope buffers.
  static constexpr int kBands = 8;
  struct Envelope {
    std::vector<float> f, z;  // one row's values and the envelope's breaks
    std::vector<int> v;       // the envelope's parabolas
  };
  void columns(const cv::Mat& mask, cv::Mat& distance);
  void row(float* d, int cols, Envelope& e) const;

  std::vector<int> below_;      // distance to the nearest zero at or below, per pixel
  std::vector<int> above_;      // the same from above, one row at a time
  std::vector<float> squares_;  // k * k
  std::vector<float> halves_;   // 0.5 / k
  std::array<Envelope, kBands> envelopes_;
};
