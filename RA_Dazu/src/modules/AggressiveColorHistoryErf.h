// AggressiveColorHistoryErf: learns from the frame's final person mask: everything outside the
// (eroded) person is background; a person pixel whose colour the history explains loses a quarter
// of its count.
#pragma once

#include <opencv2/core/mat.hpp>

#include "modules/ColorHistoryErf.h"

class AggressiveColorHistoryErf : public ColorHistoryErf {
public:
  // Erosions larger than this are refused: no frame is that big.
  static constexpr int kMaxErosion = 4096;

  // The base's parameters; "fg_erode" and "bg_erode" are erosion sizes here (truncated; a size
  // above kMaxErosion throws std::invalid_argument naming the key).
  AggressiveColorHistoryErf(const std::string& name, const ParamMap& params, ColorTransform transform);

  // A frame whose alpha or colour input differs in size from the history learns nothing.
  void UpdateHistory(const vmo::Frame& frame) override;

private:
  int foregroundKernel_;  // erosion window sides
  int backgroundKernel_;
  cv::Mat foregroundMask_;
  cv::Mat backgroundMask_;
  cv::Mat scratch_;
};
