// Fused activations: the three the models use run inline, the rest through the dnn layer.
#include "engine/fused_activation.h"

#include <opencv2/dnn/all_layers.hpp>

#include "engine/conv_kernels.h"

namespace vmo::ml {

bool FusedActivation::set(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
  layer_ = layer;
  if (!layer) {
    kind_ = Kind::None;
    return false;
  }
  const cv::Ptr<cv::dnn::ReLULayer> relu = layer.dynamicCast<cv::dnn::ReLULayer>();
  if (relu && relu->negativeSlope == 0.0f) kind_ = Kind::Relu;
  else if (layer.dynamicCast<cv::dnn::HardSwishLayer>()) kind_ = Kind::HardSwish;
  else if (layer.dynamicCast<cv::dnn::SigmoidLayer>()) kind_ = Kind::Sigmoid;
  else kind_ = Kind::Other;
  return true;
}

void FusedActivation::apply(float* data, size_t n, size_t planeSize, int c0, int c1) const {
  switch (kind_) {
    case Kind::None: return;
    case Kind::Other: layer_->forwardSlice(data, data, static_cast<int>(n), planeSize, c0, c1); return;
    case Kind::Relu:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::ReluInPlace(data, n);
      return;
    case Kind::HardSwish:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::HardSwishInPlace(data, n);
      return;
    case Kind::Sigmoid:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::SigmoidInPlace(data, n);
      return;
  }
}

bool FusedActivation::tileForm(kernels::TileActivation& act) const {
  switch (kind_) {
    case Kind::None: act = kernels::TileActivation::None; return true;
    case Kind::Relu: act = kernels::TileActivation::Relu; return true;
    case Kind::HardSwish: act = kernels::TileActivation::HardSwish; return true;
    default: return false;
  }
}

}  // namespace vmo::ml
