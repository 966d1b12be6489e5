// Pointwise convolution: tiles of 4 output channels x 16 pixels run over all input channels in
// registers; pixel tiles are shared out over OpenCV's worker threads when the layer is big enough.
#include "engine/pointwise_conv_layer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

using kernels::kPointwiseBlock;
using kernels::kPointwiseTile;

PointwiseConvLayer::PointwiseConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation)
    : activation_(activation) {
  const GraphTensor& w = graph.tensor(op.inputs[1]);  // [out, 1, 1, in]
  const std::vector<float>& bias = graph.tensor(op.inputs[2]).values;
  out_ = w.dim(0);
  in_ = w.dim(3);
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  packed_.assign(static_cast<size_t>(blocksN) * in_ * kPointwiseBlock, 0.0f);
  bias_.assign(static_cast<size_t>(blocksN) * kPointwiseBlock, 0.0f);
  for (int o = 0; o < out_; ++o) {
    bias_[static_cast<size_t>(o)] = bias[static_cast<size_t>(o)];
    for (int i = 0; i < in_; ++i)
      packed_[(static_cast<size_t>(o / kPointwiseBlock) * in_ + i) * kPointwiseBlock + o % kPointwiseBlock] =
          w.values[static_cast<size_t>(o) * in_ + i];
  }
}

void PointwiseConvLayer::forward(const float* src, float* dst, size_t plane, const Fused& fused) {
  const int tiles = static_cast<int>((plane + kPointwiseTile - 1) / kPointwiseTile);
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  const float* weights = packed_.data();
  if (fused.inputScale) {
    // (w s) x instead of w (s x): one product per weight instead of one per input value.
    scaled_.resize(packed_.size());
    for (size_t k = 0; k < packed_.size(); ++k)
      scaled_[k] = packed_[k] * fused.inputScale[(k / kPointwiseBlock) % static_cast<size_t>(in_)];
    weights = scaled_.data();
  }

  // Tile by tile, every block of output channels: the tile's input (in x 16 floats) stays in the
  // first-level cache while the blocks run over it.
  kernels::TileEpilogue epilogue;
  const bool inTile = activation_.tileForm(epilogue.act);  // else applied after each tile
  const bool residualInTile = fused.residual != nullptr;
  if (residualInTile && !(inTile && fused.post.tileForm(epilogue.post)))
    throw std::logic_error("pointwise convolution: a residual sum needs activations the tile applies");
  auto body = [&](const cv::Range& range) {
    // The last tile of a plane is short: it goes through zero-padded copies.
    thread_local std::vector<float> tailIn, tailOut, tailRes;
    kernels::TileEpilogue e = epilogue;
    for (int tile = range.start; tile < range.end; ++tile) {
      const size_t p0 = static_cast<size_t>(tile) * kPointwiseTile;
      const size_t n = std::min<size_t>(kPointwiseTile, plane - p0);
      const float* in = src + p0;
      size_t inStride = plane;
      if (n < kPointwiseTile) {
        tailIn.assign(static_cast<size_t>(in_) * kPointwiseTile, 0.0f);
        tailOut.resize(static_cast<size_t>(kPointwiseBlock) * kPointwiseTile);
        tailRes.assign(static_cast<size_t>(kPointwiseBlock) * kPointwiseTile, 0.0f);
        for (int ci = 0; ci < in_; ++ci)
          std::memcpy(&tailIn[static_cast<size_t>(ci) * kPointwiseTile], src + static_cast<size_t>(ci) * plane + p0,
                      n * sizeof(float));
        in = tailIn.data();
        inStride = kPointwiseTile;
      }
      for (int block = 0; block < blocksN; ++block) {
        const int co = block * kPointwiseBlock;
        const int rows = std::min(kPointwiseBlock, out_ - co);
        const float* w = weights + static_cast<size_t>(block) * in_ * kPointwiseBlock;
        const float* b = bias_.data() + co;
        float* o = dst + static_cast<size_t>(co) * plane + p0;
        const float* res = fused.residual ? fused.residual + static_cast<size_t>(co) * plane + p0 : nullptr;
        if (n == kPointwiseTile) {
          if (residualInTile) {
            e.residual = res;
            e.residualStride = plane;
          }
          kernels::PointwiseTile(in, inStride, in_, w, b, o, plane, rows, e);
        } else {
          if (residualInTile) {
            for (int r = 0; r < rows; ++r)
              std::memcpy(&tailRes[static_cast<size_t>(r) * kPointwiseTile], res + static_cast<size_t>(r) * plane,
                          n * sizeof(float));
            e.residual = tailRes.data();
            e.residualStride = kPointwiseTile;
          }
          kernels::PointwiseTile(in, inStride, in_, w, b, tailOut.data(), kPointwiseTile, rows, e);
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
