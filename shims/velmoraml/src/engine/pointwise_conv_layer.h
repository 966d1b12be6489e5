// 1x1 convolution with bias as a register-blocked matrix product, with fused activation, residual
// sum and per-input-channel factor.
#pragma once

#include <vector>

#include "engine/fused_activation.h"
#include "engine/seg_graph.h"

namespace vmo::ml {

class PointwiseConvLayer {
public:
  // `op`: a validated 1x1, stride-1 convolution of `graph`.
  PointwiseConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation);

  // Extras of one forward pass, all optional.
  struct Fused {
    // Per input channel factor the input is multiplied by first (folded into the weights).
    const float* inputScale = nullptr;
    // Tensor of the output's shape added after the activation, then `post` applied.
    const float* residual = nullptr;
    FusedActivation post;
  };

  // `in`: [in][plane] planes, `out`: [out][plane]; `out` must not overlap `in` or the residual.
  void forward(const float* in, float* out, size_t plane, const Fused& fused);
  void forward(const float* in, float* out, size_t plane) { forward(in, out, plane, Fused{}); }

  // Whether a residual sum with `post` after it can be fused into this layer's tiles.
  bool canFuseResidual(FusedActivation post) const {
    kernels::TileActivation a;
    return activation_.tileForm(a) && post.tileForm(a);
  }
  int inChannels() const { return in_; }
  int outChannels() const { return out_; }

private:
  int in_ = 0;
  int out_ = 0;
  std::vector<float> packed_;  // [out blocks][in][block]
  std::vector<float> scaled_;  // packed_ times the input factors of the current pass
  std::vector<float> bias_;    // padded to whole blocks
  FusedActivation activation_;
};

}  // namespace vmo::ml
