// Quality mode's edge step: a guided filter that pulls the matte's edges onto the picture's edges.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/box_mean.h"
#include "engine/input_scaler.h"
#include "engine/matte_scaler.h"

namespace vmo::ml {

class EdgeRefiner {
public:
  // `bgr`: the picture (8-bit BGR); `alpha`: its matte (8-bit, same size), refined in place.
  // The filter's statistics are computed at most kWorkWidth pixels wide and applied at full size.
  // The first call for a picture size sizes every buffer; later ones allocate nothing.
  void Refine(const cv::Mat& bgr, cv::Mat& alpha);

  static constexpr int kWorkWidth = 640;

private:
  void resize(cv::Size full, cv::Size work);
  // Area averages of the full-size guide and matte at the work size.
  void shrink(const cv::Mat& alpha);
  // The linear coefficients a_, b_ from the work-size guide and matte.
  void coefficients(const cv::Mat& guide);
  // alpha = a * guide + b at full size, the coefficients scaled up bilinearly.
  void apply(cv::Mat& alpha);
  // Row `y` of a_ and b_ scaled up along its length, held in slot y & 1.
  void scaledRows(int y, const float*& a, const float*& b);

  cv::Size full_, work_;
  InputScaler::AxisTable areaX_, areaY_;
  MatteScaler::Axis lineX_, lineY_;
  BoxMean box_;
  cv::Mat gray_, guide_, small_, p_, meanI_, meanP_, corrIp_, varI_, a_, b_;
  std::vector<float> acc_;
  std::vector<float> rowA_[2], rowB_[2];
  int rowOf_[2] = {-1, -1};
};

}  // namespace vmo::ml
