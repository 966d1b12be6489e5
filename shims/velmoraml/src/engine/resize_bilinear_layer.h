// Bilinear resize of every channel plane, with the model file's corner and pixel-centre rules.
#pragma once

#include <vector>

#include "engine/seg_graph.h"

namespace vmo::ml {

// Source cells of a bilinear resize along one axis, with the operation's corner and pixel-centre
// rules: per output position the lower and upper source index (clamped to the axis) and the
// upper one's weight.
struct BilinearAxis {
  std::vector<int> lo, hi;
  std::vector<float> frac;
};
BilinearAxis BilinearTaps(const GraphOp& op, int in, int out);

class ResizeBilinearLayer {
public:
  // `op`: a validated bilinear resize of `graph`.
  ResizeBilinearLayer(const SegGraph& graph, const GraphOp& op);

  // `in`: [c][h][w] planes of the graph's input shape; `out`: [c][outH][outW].
  void forward(const float* in, float* out) const;

private:
  int channels_, h_, w_, outH_, outW_;
  // Per output column: left source column, step to the right one (0 at the border), weight.
  std::vector<int> x0_, dx_;
  std::vector<float> fx_;
  // Per output row: upper and lower source rows and weight.
  std::vector<int> y0_, y1_;
  std::vector<float> fy_;
};

}  // namespace vmo::ml
