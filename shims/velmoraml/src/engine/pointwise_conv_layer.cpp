// Pointwise convolution: tiles of 4 output channels x 16 pixels run over all input channels in
// registers; pixel tiles are shared out over OpenCV's worker threads when the layer is big enough.
#include "engine/pointwise_conv_layer.h"

#include <algorithm>
#include <cstring>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

using kernels::kPointwiseBlock;
using kernels::kPointwiseTile;

PointwiseConvLayer::PointwiseConvLayer(const cv::dnn::LayerParams& params) : Layer(params) {
  CV_Assert(blobs.size() == 2 && blobs[0].dims == 4 && blobs[0].size[2] == 1 && blobs[0].size[3] == 1);
  out_ = blobs[0].size[0];
  in_ = blobs[0].size[1];
  CV_Assert(static_cast<int>(blobs[1].total()) == out_);
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  packed_.assign(static_cast<size_t>(blocksN) * in_ * kPointwiseBlock, 0.0f);
  bias_.assign(static_cast<size_t>(blocksN) * kPointwiseBlock, 0.0f);
  const float* w = blobs[0].ptr<float>();
  for (int o = 0; o < out_; ++o) {
    bias_[static_cast<size_t>(o)] = blobs[1].ptr<float>()[o];
    for (int i = 0; i < in_; ++i)
      packed_[(static_cast<size_t>(o / kPointwiseBlock) * in_ + i) * kPointwiseBlock + o % kPointwiseBlock] =
          w[static_cast<size_t>(o) * in_ + i];
  }
}

cv::Ptr<cv::dnn::Layer> PointwiseConvLayer::create(cv::dnn::LayerParams& params) {
  return cv::makePtr<PointwiseConvLayer>(params);
}

bool PointwiseConvLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                         std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][0] == 1 && inputs[0][1] == in_);
  outputs.assign(1, cv::dnn::MatShape{1, out_, inputs[0][2], inputs[0][3]});
  return false;
}

bool PointwiseConvLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
  return activation_.set(layer);
}

void PointwiseConvLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                                 cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat& x = inputs[0];
  cv::Mat& y = outputs[0];
  CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
  const size_t plane = static_cast<size_t>(x.size[2]) * x.size[3];
  const int tiles = static_cast<int>((plane + kPointwiseTile - 1) / kPointwiseTile);
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  const float* src = x.ptr<float>();
  float* dst = y.ptr<float>();

  // Tile by tile, every block of output channels: the tile's input (in x 16 floats) stays in the
  // first-level cache while the blocks run over it.
  kernels::TileActivation tileAct = kernels::TileActivation::None;
  const bool inTile = activation_.tileForm(tileAct);  // else applied after each tile
  auto body = [&](const cv::Range& range) {
    // The last tile of a plane is short: it goes through zero-padded copies.
    thread_local std::vector<float> tailIn, tailOut;
    for (int tile = range.start; tile < range.end; ++tile) {
      const size_t p0 = static_cast<size_t>(tile) * kPointwiseTile;
      const size_t n = std::min<size_t>(kPointwiseTile, plane - p0);
      const float* in = src + p0;
      size_t inStride = plane;
      if (n < kPointwiseTile) {
        tailIn.assign(static_cast<size_t>(in_) * kPointwiseTile, 0.0f);
        tailOut.resize(static_cast<size_t>(kPointwiseBlock) * kPointwiseTile);
        for (int ci = 0; ci < in_; ++ci)
          std::memcpy(&tailIn[static_cast<size_t>(ci) * kPointwiseTile], src + static_cast<size_t>(ci) * plane + p0,
                      n * sizeof(float));
        in = tailIn.data();
        inStride = kPointwiseTile;
      }
      for (int block = 0; block < blocksN; ++block) {
        const int co = block * kPointwiseBlock;
        const int rows = std::min(kPointwiseBlock, out_ - co);
        const float* w = packed_.data() + static_cast<size_t>(block) * in_ * kPointwiseBlock;
        const float* b = bias_.data() + co;
        float* o = dst + static_cast<size_t>(co) * plane + p0;
        if (n == kPointwiseTile) {
          kernels::PointwiseTile(in, inStride, in_, w, b, o, plane, rows, tileAct);
        } else {
          kernels::PointwiseTile(in, inStride, in_, w, b, tailOut.data(), kPointwiseTile, rows, tileAct);
          for (int r = 0; r < rows; ++r)
            std::memcpy(o + static_cast<size_t>(r) * plane, &tailOut[static_cast<size_t>(r) * kPointwiseTile],
                        n * sizeof(float));
        }
        if (!inTile) activation_.apply(o, n, plane, co, co + rows);
      }
    }
  };
  ParallelFor(tiles, plane * in_ * out_, body);
}

}  // namespace vmo::ml
