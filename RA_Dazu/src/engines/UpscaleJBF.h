// Joint-bilateral upscaling of a low-resolution alpha: nearest-neighbour enlargement, then the
// pixels of an uncertain band recomputed as guide-weighted means so edges follow the picture.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace vmo {

// Window W (odd, here 15) sampled every S-th row and column (1 or 2).
template <int W, int S>
class UpscaleJBF {
public:
  // adaptiveRange: range sigma chosen per pixel from the local guide spread (one-channel guides);
  // binarize: 0/255 result finished by a 9x9 majority vote.
  UpscaleJBF(bool adaptiveRange, bool binarize);

  // alpha: 8-bit one channel, any size. guide: 8-bit, 1 or 3 channels, the output size (at least
  // the mask's size, below 65536 in both directions). mask: 8-bit one channel, non-zero cells are
  // refined. out: 8-bit, the guide's size. Returns false (out untouched) for inputs outside these
  // limits, true otherwise.
  bool Process(const cv::Mat& alpha, const cv::Mat& guide, const cv::Mat& mask, cv::Mat& out);

  static constexpr int kRadius = (W | 1) / 2;
  static constexpr int kRangeEntries = 196608;

private:
  float weightedMean(const cv::Mat& guide, int y, int x) const;
  const float* adaptiveRow(const cv::Mat& guide, int y, int x) const;

  cv::Mat kernel_;
  cv::Mat snapshot_;
  float sigmaSpatial_;
  cv::Mat rows_, cols_;
  cv::Mat enlarged_;
  std::vector<float> range_;
  bool adaptiveRange_;
  bool binarize_;
  cv::Mat adaptiveTables_;
  float sigmas_[3] = {0, 0, 0};
  float thresholds_[2] = {0, 0};
};

extern template class UpscaleJBF<15, 1>;
extern template class UpscaleJBF<15, 2>;

}  // namespace vmo
