// Grouped (depthwise included) or dense convolution with any window, stride, dilation and
// asymmetric zero padding, over a padded copy of the input.
#pragma once

#include <vector>

#include "engine/fused_activation.h"
#include "engine/seg_graph.h"

namespace vmo::ml {

class DirectConvLayer {
public:
  // `op`: a validated convolution or depthwise convolution of `graph`.
  DirectConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation);

  // `in`: [channels][h][w] planes of the graph's input shape; `out`: the output planes.
  // `scratch` holds the padded input; it may be shared by layers that run one after another.
  // `residual` (optional, the output's shape) is added after the activation, then `post` applied.
  void forward(const float* in, float* out, std::vector<float>& scratch, const float* residual = nullptr,
               FusedActivation post = {});
  // Whether a residual sum can be fused into this layer (grouped windows, output by output plane).
  bool canFuseResidual() const { return groups_ > 1; }

private:
  // Sizes of one forward pass. Padded rows are `rowLen` floats: `phases` runs of `phaseLen`.
  struct Geometry {
    int hp = 0, ho = 0, wo = 0, phases = 1;
    size_t phaseLen = 0, rowLen = 0, padPlane = 0;
  };
  void forwardDense(const float* padded, float* dst, const Geometry& g);
  void forwardGrouped(const float* padded, float* dst, const Geometry& g, const float* residual, FusedActivation post);
  // The padded input of `channel` at padded row `row`, where window column kx of output column 0 lies.
  const float* tap(const float* padded, const Geometry& g, int channel, int row, int kx) const;

  int kh_, kw_, sy_, sx_, dy_, dx_, pt_ = 0, pb_ = 0, pl_ = 0, pr_ = 0, groups_ = 1;
  int channels_ = 0, h_ = 0, w_ = 0;  // input
  int out_ = 0, ho_ = 0, wo_ = 0;     // output
  int inPerGroup_ = 0;
  std::vector<float> weights_;    // [out][in / group][kh][kw]
  std::vector<float> biasRaw_;    // [out]
  std::vector<size_t> offsets_;   // grouped windows: each tap's place relative to the window's first
  // Dense (one group) windows run as a matrix product over bands of unrolled windows; weights
  // packed as for the pointwise kernel, with the window taps as its input channels.
  std::vector<float> packed_;
  std::vector<float> bias_;
  FusedActivation activation_;
};

}  // namespace vmo::ml
