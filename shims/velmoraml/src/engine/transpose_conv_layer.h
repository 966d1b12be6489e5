// dnn layer "VmoTransposeConv": transposed convolution with bias, computed output row by output row.
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

#include "engine/fused_activation.h"

namespace vmo::ml {

// Params: kernel_h/w, stride_h/w, pad_t/l (rows and columns cut from the full output's start),
// out_h/w. Blobs: weights [in, out, kh, kw], bias [1, out]. Fuses a following activation layer.
class TransposeConvLayer : public cv::dnn::Layer {
public:
  explicit TransposeConvLayer(const cv::dnn::LayerParams& params);
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);
  static constexpr const char* kType = "VmoTransposeConv";

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays internals) override;
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override;

private:
  int kh_, kw_, sy_, sx_, pt_, pl_, outH_, outW_;
  int in_ = 0;
  int out_ = 0;
  std::vector<float> weights_;  // [out][ky][kx][in]: one tap's input weights side by side
  FusedActivation activation_;
};

}  // namespace vmo::ml
