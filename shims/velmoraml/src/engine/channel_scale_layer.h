// dnn layer "VmoChannelScale": a tensor times one factor per channel (a [1, C, 1, 1] second input).
#pragma once

#include <opencv2/dnn.hpp>

namespace vmo::ml {

class ChannelScaleLayer : public cv::dnn::Layer {
public:
  explicit ChannelScaleLayer(const cv::dnn::LayerParams& params) : Layer(params) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<ChannelScaleLayer>(params); }
  static constexpr const char* kType = "VmoChannelScale";

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays internals) override;
};

}  // namespace vmo::ml
