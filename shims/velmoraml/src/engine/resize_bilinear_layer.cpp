// Bilinear resize: source positions and weights are worked out once; each source row is resized
// along its length once, then output rows blend two of those, in the model's order of operations.
#include "engine/resize_bilinear_layer.h"

#include <algorithm>
#include <cmath>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

BilinearAxis BilinearTaps(const GraphOp& op, int in, int out) {
  const float s = op.alignCorners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                              : static_cast<float>(in) / static_cast<float>(out);
  BilinearAxis axis;
  axis.lo.resize(static_cast<size_t>(out));
  axis.hi.resize(static_cast<size_t>(out));
  axis.frac.resize(static_cast<size_t>(out));
  for (int o = 0; o < out; ++o) {
    const float f = op.halfPixelCenters ? (static_cast<float>(o) + 0.5f) * s - 0.5f : static_cast<float>(o) * s;
    // Source cells clamp to the axis: a position before the first cell reads the first twice.
    const size_t k = static_cast<size_t>(o);
    axis.lo[k] = std::min(std::max(static_cast<int>(std::floor(f)), 0), in - 1);
    axis.hi[k] = std::min(std::max(static_cast<int>(std::ceil(f)), 0), in - 1);
    axis.frac[k] = f - std::floor(f);
  }
  return axis;
}

ResizeBilinearLayer::ResizeBilinearLayer(const SegGraph& graph, const GraphOp& op)
    : channels_(graph.tensor(op.inputs[0]).dim(3)),
      h_(graph.tensor(op.inputs[0]).dim(1)),
      w_(graph.tensor(op.inputs[0]).dim(2)),
      outH_(graph.tensor(op.output).dim(1)),
      outW_(graph.tensor(op.output).dim(2)) {
  BilinearAxis x = BilinearTaps(op, w_, outW_);
  x0_ = x.lo;
  dx_.resize(static_cast<size_t>(outW_));
  for (size_t k = 0; k < dx_.size(); ++k) dx_[k] = x.hi[k] - x.lo[k];
  fx_ = std::move(x.frac);
  BilinearAxis y = BilinearTaps(op, h_, outH_);
  y0_ = std::move(y.lo);
  y1_ = std::move(y.hi);
  fy_ = std::move(y.frac);
}

void ResizeBilinearLayer::forward(const float* in, float* out) const {
  const size_t inPlane = static_cast<size_t>(h_) * w_, outPlane = static_cast<size_t>(outH_) * outW_;
  const size_t rowLen = static_cast<size_t>(outW_);
  ParallelFor(channels_, outPlane * channels_ * 4, [&](const cv::Range& r) {
    thread_local std::vector<float> rows;  // every source row resized along its length
    rows.resize(static_cast<size_t>(h_) * rowLen);
    for (int c = r.start; c < r.end; ++c) {
      const float* src = in + inPlane * c;
      float* dst = out + outPlane * c;
      for (int y = 0; y < h_; ++y)
        kernels::LerpColumns(rows.data() + static_cast<size_t>(y) * rowLen, outW_, src + static_cast<size_t>(y) * w_, x0_.data(),
                             dx_.data(), fx_.data());
      for (int y = 0; y < outH_; ++y) {
        const size_t k = static_cast<size_t>(y);
        kernels::LerpRows(dst + k * rowLen, rowLen, rows.data() + static_cast<size_t>(y0_[k]) * rowLen,
                          rows.data() + static_cast<size_t>(y1_[k]) * rowLen, fy_[k]);
      }
    }
  });
}

}  // namespace vmo::ml
