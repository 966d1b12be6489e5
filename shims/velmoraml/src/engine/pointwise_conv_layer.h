// dnn layer "VmoPointwiseConv": 1x1 convolution with bias as a register-blocked matrix product.
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

#include "engine/fused_activation.h"

namespace vmo::ml {

// Blobs: weights [out, in, 1, 1], bias [1, out]. Fuses a following activation layer.
class PointwiseConvLayer : public cv::dnn::Layer {
public:
  explicit PointwiseConvLayer(const cv::dnn::LayerParams& params);
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);
  static constexpr const char* kType = "VmoPointwiseConv";

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays internals) override;
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override;

private:
  int in_ = 0;
  int out_ = 0;
  std::vector<float> packed_;  // [out blocks][in][block]
  std::vector<float> bias_;    // padded to whole blocks
  FusedActivation activation_;
};

}  // namespace vmo::ml
