// dnn layer "VmoDirectConv": grouped (depthwise included) or dense convolution with any window,
// stride, dilation and asymmetric zero padding, over a padded copy of the input.
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

#include "engine/fused_activation.h"

namespace vmo::ml {

// Params: kernel_h/w, stride_h/w, dilation_h/w, pad_t/b/l/r, group. Blobs: weights
// [out, in / group, kh, kw], bias [1, out]. Fuses a following activation layer.
class DirectConvLayer : public cv::dnn::Layer {
public:
  explicit DirectConvLayer(const cv::dnn::LayerParams& params);
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);
  static constexpr const char* kType = "VmoDirectConv";

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays internals) override;
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override;

private:
  // Sizes of one forward pass. Padded rows are `rowLen` floats: `phases` runs of `phaseLen`.
  struct Geometry {
    int hp = 0, ho = 0, wo = 0, phases = 1;
    size_t phaseLen = 0, rowLen = 0, padPlane = 0;
  };
  void forwardDense(float* dst, const Geometry& g);
  void forwardGrouped(float* dst, const Geometry& g);
  // The padded input of `channel` at padded row `row`, where window column kx of output column 0 lies.
  const float* tap(const Geometry& g, int channel, int row, int kx) const;

  int kh_, kw_, sy_, sx_, dy_, dx_, pt_, pb_, pl_, pr_, groups_;
  int out_ = 0;
  int inPerGroup_ = 0;
  std::vector<float> padded_;  // the input with its zero border, reused between frames
  std::vector<size_t> offsets_;  // grouped windows: each tap's place relative to the window's first
  // Dense (one group) windows run as a matrix product over bands of unrolled windows; weights
  // packed as for the pointwise kernel, with the window taps as its input channels.
  std::vector<float> packed_;
  std::vector<float> bias_;
  FusedActivation activation_;
};

}  // namespace vmo::ml
