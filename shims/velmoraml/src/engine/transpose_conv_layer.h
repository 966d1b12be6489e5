// Transposed convolution with bias, computed output row by output row.
#pragma once

#include <vector>

#include "engine/fused_activation.h"
#include "engine/seg_graph.h"

namespace vmo::ml {

class TransposeConvLayer {
public:
  // `op`: a validated transposed convolution of `graph`.
  TransposeConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation);

  // `in`: [in][hi][wi] planes of the graph's input shape; `out`: [out][outH][outW].
  void forward(const float* in, float* out);

private:
  int kh_, kw_, sy_, sx_, pt_ = 0, pl_ = 0, outH_, outW_, hi_, wi_;
  int in_ = 0;
  int out_ = 0;
  std::vector<float> weights_;  // [out][ky][kx][in]: one tap's input weights side by side (the model's layout)
  std::vector<float> bias_;
  FusedActivation activation_;
};

}  // namespace vmo::ml
