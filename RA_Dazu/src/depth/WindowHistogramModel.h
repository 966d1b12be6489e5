// Shared body of the window models: a fixed-size window over one plane, values binned by a
// fixed divisor, histogram weighted and normalised.
#pragma once

#include <vector>

#include "depth/Model.h"

class WindowHistogramModel : public Model {
 public:
  const float* Compute(const ModelPlanes& planes, const float* weights, int cx, int cy) override;
  float GetBin(int bin) const override;
  int GetBinIndex(int col, int row) const override;
  int GetBinCount() const override { return static_cast<int>(histogram_.size()); }
  int GetWindowWidth() const override { return windowWidth_; }
  int GetWindowHeight() const override { return windowHeight_; }

  // Zeroes the bins and the bin-index table.
  void Clear();

  // The odd window extent of a box range: 2 x ((high - low) / 2) + 1. Throws
  // std::invalid_argument for a reversed range or one beyond kMaxExtent.
  static int WindowExtent(int low, int high);
  static constexpr long long kMaxExtent = 1 << 14;

 protected:
  // The box gives only the window size. Throws std::invalid_argument for a reversed box or an
  // image size below 1.
  WindowHistogramModel(int binCount, int planeIndex, int binDivisor, int imageWidth, int imageHeight, int top,
                       int bottom, int left, int right);

 private:
  std::vector<float> histogram_;
  std::vector<int> binIndex_;
  int windowWidth_;
  int windowHeight_;
  int imageWidth_;
  int imageHeight_;
  int planeIndex_;
  int binDivisor_;
};
