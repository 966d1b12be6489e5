// Bilinear resize: source positions and weights are worked out once; each source row is resized
// along its length once, then output rows blend two of those, in the model's order of operations.
#include "engine/resize_bilinear_layer.h"

#include <algorithm>
#include <cmath>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

ResizeBilinearLayer::ResizeBilinearLayer(const SegGraph& graph, const GraphOp& op)
    : channels_(graph.tensor(op.inputs[0]).dim(3)),
      h_(graph.tensor(op.inputs[0]).dim(1)),
      w_(graph.tensor(op.inputs[0]).dim(2)),
      outH_(graph.tensor(op.output).dim(1)),
      outW_(graph.tensor(op.output).dim(2)) {
  auto scaleOf = [&](int i, int o) {
    return op.alignCorners && o > 1 ? static_cast<float>(i - 1) / static_cast<float>(o - 1)
                                    : static_cast<float>(i) / static_cast<float>(o);
  };
  auto source = [&](int o, float s) { return op.halfPixelCenters ? (static_cast<float>(o) + 0.5f) * s - 0.5f : static_cast<float>(o) * s; };
  // Source cells clamp to the plane: a position before the first cell reads the first twice.
  auto cells = [](float f, int size, int& lo, int& hi, float& frac) {
    lo = std::min(std::max(static_cast<int>(std::floor(f)), 0), size - 1);
    hi = std::min(std::max(static_cast<int>(std::ceil(f)), 0), size - 1);
    frac = f - std::floor(f);
  };
  const float sx = scaleOf(w_, outW_), sy = scaleOf(h_, outH_);
  x0_.resize(static_cast<size_t>(outW_));
  dx_.resize(static_cast<size_t>(outW_));
  fx_.resize(static_cast<size_t>(outW_));
  for (int x = 0; x < outW_; ++x) {
    int lo, hi;
    cells(source(x, sx), w_, lo, hi, fx_[static_cast<size_t>(x)]);
    x0_[static_cast<size_t>(x)] = lo;
    dx_[static_cast<size_t>(x)] = hi - lo;
  }
  y0_.resize(static_cast<size_t>(outH_));
  y1_.resize(static_cast<size_t>(outH_));
  fy_.resize(static_cast<size_t>(outH_));
  for (int y = 0; y < outH_; ++y)
    cells(source(y, sy), h_, y0_[static_cast<size_t>(y)], y1_[static_cast<size_t>(y)], fy_[static_cast<size_t>(y)]);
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
