// Joint-bilateral upscaling of a low-resolution alpha: nearest-neighbour enlargement, then the
// pixels of an uncertain band recomputed as guide-weighted means so edges follow the picture.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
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

  bool AdaptiveRange() const { return adaptiveRange_; }
  bool Binarize() const { return binarize_; }

  static constexpr int kRadius = (W | 1) / 2;
  static constexpr int kRangeEntries = 196608;

private:
  // A run of refined pixels on one row, [x0, x1).
  struct Span {
    uint16_t y, x0, x1;
  };

  // The nearest-neighbour enlargement into enlarged_, out and (binarizing) snapshot_.
  void enlarge(const cv::Mat& alpha, cv::Size full, cv::Mat& out);
  void buildSpans(const cv::Mat& mask, cv::Size full);
  void chooseDecideMargin();
  // Binarized: 255 or 0 for each pixel of the run its alpha alone decides, 1 otherwise.
  void settle(const Span& s, uint8_t* state) const;
  void refineGrey(const Span& s, cv::Mat& out, const cv::Mat& guide) const;
  void refineColour(const Span& s, cv::Mat& out, const cv::Mat& guide) const;
  void majority(const Span& s, cv::Mat& out) const;
  float colourMean(const cv::Mat& guide, int y, int x) const;

  cv::Mat kernel_;
  cv::Mat snapshot_;
  float sigmaSpatial_;
  std::vector<Span> spans_;
  cv::Mat enlarged_;
  // Backing stores of enlarged_ and snapshot_, rows a little wider than the pictures.
  cv::Mat enlargedRows_, snapshotRows_;
  std::vector<float> range_;
  bool adaptiveRange_;
  bool binarize_;
  cv::Mat adaptiveTables_;
  float sigmas_[3] = {0, 0, 0};
  float thresholds_[2] = {0, 0};
  // One-channel weights by absolute guide difference: three rows of 256 (adaptive sigmas) or one
  // row (fixed sigma, the range table at the squared difference).
  std::vector<float> greyTables_;
  // Adaptive table row offset (0, 256 or 512) by the spread of the nine probe values.
  int32_t rowOfSpread_[256] = {};
  // The sampled kernel entries in sample order.
  std::vector<float> taps_;
  // Binarized, with AVX2 and FMA: base-2 exponent coefficients of the one-channel table rows, the
  // taps' base-2 logarithms, and how far from the threshold an approximately weighted mean must
  // lie to decide (0: never).
  float coefs_[3] = {0, 0, 0};
  int32_t spreadLimits_[2] = {256, 256};  // the smallest spreads of adaptive rows 1 and 2
  std::vector<float> logTaps_;
  float decideMargin_ = 0;
};

extern template class UpscaleJBF<15, 1>;
extern template class UpscaleJBF<15, 2>;

}  // namespace vmo
