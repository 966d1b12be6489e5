// Average over sliding windows of every channel plane (padded cells do not count), and the plain
// plane mean when one window covers the whole plane.
#pragma once

#include "engine/fused_activation.h"
#include "engine/seg_graph.h"

namespace vmo::ml {

class AveragePoolLayer {
public:
  // `op`: a validated average pool or mean over height and width of `graph`.
  AveragePoolLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation);

  // `in`: [c][h][w] planes of the graph's input shape; `out`: [c][outH][outW].
  void forward(const float* in, float* out) const;

private:
  int channels_, h_, w_, outH_, outW_;
  int kh_, kw_, sy_, sx_, pt_ = 0, pl_ = 0;
  bool global_;
  FusedActivation activation_;
};

}  // namespace vmo::ml
