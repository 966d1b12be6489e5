// dnn layer "VmoAdd": the sum of two tensors of one shape, with a fused following activation.
#pragma once

#include <opencv2/dnn.hpp>

#include "engine/fused_activation.h"

namespace vmo::ml {

class AddLayer : public cv::dnn::Layer {
public:
  explicit AddLayer(const cv::dnn::LayerParams& params) : Layer(params) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<AddLayer>(params); }
  static constexpr const char* kType = "VmoAdd";

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays internals) override;
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override { return activation_.set(layer); }

private:
  FusedActivation activation_;
};

}  // namespace vmo::ml
