// The activation a custom layer takes over from the layer after it: ReLU, hard swish and the
// logistic function in our own vectorised loops, any other through the dnn layer's slice function.
#pragma once

#include <cstddef>

#include <opencv2/dnn.hpp>

#include "engine/conv_kernels.h"

namespace vmo::ml {

class FusedActivation {
public:
  // Takes the layer; false when there is none.
  bool set(const cv::Ptr<cv::dnn::ActivationLayer>& layer);
  // Applies it in place to channels c0..c1-1 of `n` values each, `planeSize` apart.
  void apply(float* data, size_t n, size_t planeSize, int c0, int c1) const;
  // The activation as a register-tile kernel can apply it; false for one it cannot.
  bool tileForm(kernels::TileActivation& act) const;

private:
  enum class Kind { None, Relu, HardSwish, Sigmoid, Other } kind_ = Kind::None;
  cv::Ptr<cv::dnn::ActivationLayer> layer_;
};

}  // namespace vmo::ml
