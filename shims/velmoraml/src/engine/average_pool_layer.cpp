// Window averages; whole planes are summed in double, as long planes would lose low bits in float.
#include "engine/average_pool_layer.h"

#include <algorithm>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

// Shapes are read as height, width, channels from dimensions 1 to 3, though forward() works on
// channel planes. A mean takes the whole input as its window; Same padding needs only the leading
// pad, since forward() clips the far edge.
AveragePoolLayer::AveragePoolLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation)
    : channels_(graph.tensor(op.inputs[0]).dim(3)),
      h_(graph.tensor(op.inputs[0]).dim(1)),
      w_(graph.tensor(op.inputs[0]).dim(2)),
      outH_(graph.tensor(op.output).dim(1)),
      outW_(graph.tensor(op.output).dim(2)),
      kh_(op.filterH),
      kw_(op.filterW),
      sy_(op.strideH),
      sx_(op.strideW),
      activation_(activation) {
  if (op.kind == OpKind::Mean) {
    kh_ = h_;
    kw_ = w_;
  } else if (op.padding == Padding::Same) {
    pt_ = SamePadding(h_, outH_, kh_, sy_, 1).begin;
    pl_ = SamePadding(w_, outW_, kw_, sx_, 1).begin;
  }
  // One output cell whose window starts at 0 and covers the plane needs no clipping, so forward()
  // can sum the plane in one call.
  global_ = outH_ == 1 && outW_ == 1 && pt_ == 0 && pl_ == 0 && kh_ >= h_ && kw_ >= w_;
}

void AveragePoolLayer::forward(const float* in, float* out) const {
  const size_t plane = static_cast<size_t>(h_) * w_, outPlane = static_cast<size_t>(outH_) * outW_;
  ParallelFor(channels_, plane * channels_, [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c) {
      const float* src = in + plane * c;
      float* dst = out + outPlane * c;
      if (global_) {
        dst[0] = static_cast<float>(kernels::SumArray(src, plane) / static_cast<double>(plane));
        continue;
      }
      for (int oy = 0; oy < outH_; ++oy)
        for (int ox = 0; ox < outW_; ++ox) {
          // The window is clipped to the plane. With height 5, window 3, stride 2 and pad 1,
          // output row 0 spans -1 to 2 and keeps rows 0 and 1.
          const int y0 = std::max(oy * sy_ - pt_, 0), y1 = std::min(oy * sy_ - pt_ + kh_, h_);
          const int x0 = std::max(ox * sx_ - pl_, 0), x1 = std::min(ox * sx_ - pl_ + kw_, w_);
          double sum = 0;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += src[static_cast<size_t>(y) * w_ + x];
          // Each span is held at zero before multiplying, as two negative spans would give a
          // positive count. An empty window writes 0 instead of dividing by zero.
          const int count = std::max(0, y1 - y0) * std::max(0, x1 - x0);
          dst[static_cast<size_t>(oy) * outW_ + ox] = static_cast<float>(count ? sum / count : 0.0);
        }
    }
    // Runs once this worker's planes are all averaged, and touches only those planes.
    activation_.apply(out + outPlane * r.start, outPlane, outPlane, r.start, r.end);
  });
}

}  // namespace vmo::ml
