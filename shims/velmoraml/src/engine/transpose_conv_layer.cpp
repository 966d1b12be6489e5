// Transposed convolution gathered per output row: for every kernel row landing on it, each kernel
// column's weighted input row is summed over the input channels, then spread with the stride.
#include "engine/transpose_conv_layer.h"

#include <algorithm>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

TransposeConvLayer::TransposeConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation)
    : kh_(graph.tensor(op.inputs[1]).dim(1)),
      kw_(graph.tensor(op.inputs[1]).dim(2)),
      sy_(op.strideH),
      sx_(op.strideW),
      outH_(graph.tensor(op.output).dim(1)),
      outW_(graph.tensor(op.output).dim(2)),
      hi_(graph.tensor(op.inputs[0]).dim(1)),
      wi_(graph.tensor(op.inputs[0]).dim(2)),
      in_(graph.tensor(op.inputs[0]).dim(3)),
      out_(graph.tensor(op.output).dim(3)),
      weights_(graph.tensor(op.inputs[1]).values),
      bias_(graph.tensor(op.inputs[2]).values),
      activation_(activation) {
  // The full output is (in - 1) x stride + kernel; "same" padding cuts max(0, full - out) from
  // it, the smaller half at the start.
  if (op.padding == Padding::Same) {
    pt_ = std::max(0, (hi_ - 1) * sy_ + kh_ - outH_) / 2;
    pl_ = std::max(0, (wi_ - 1) * sx_ + kw_ - outW_) / 2;
  }
}

void TransposeConvLayer::forward(const float* src, float* dst) {
  const int hi = hi_, wi = wi_;
  const size_t inPlane = static_cast<size_t>(hi) * wi, outPlane = static_cast<size_t>(outH_) * outW_;
  const float* bias = bias_.data();

  auto rows = [&](const cv::Range& r) {
    thread_local std::vector<float> sum;  // one input row's weighted sum over the channels
    sum.resize(static_cast<size_t>(wi));
    for (int oy = r.start; oy < r.end; ++oy) {
      for (int co = 0; co < out_; ++co) {
        float* o = dst + co * outPlane + static_cast<size_t>(oy) * outW_;
        std::fill(o, o + outW_, bias[co]);
        // Kernel row ky of input row iy lands on output row iy * sy + ky - pt.
        for (int ky = 0; ky < kh_; ++ky) {
          const int t = oy + pt_ - ky;
          if (t < 0 || t % sy_ != 0 || t / sy_ >= hi) continue;
          const int iy = t / sy_;
          for (int kx = 0; kx < kw_; ++kx) {
            const float* w = weights_.data() + ((static_cast<size_t>(co) * kh_ + ky) * kw_ + kx) * in_;
            kernels::ChannelSum(sum.data(), wi, src + static_cast<size_t>(iy) * wi, inPlane, w, in_);
            // Input column ix lands on output column ix * sx + kx - pl.
            for (int ix = 0; ix < wi; ++ix) {
              const int ox = ix * sx_ + kx - pl_;
              if (ox >= 0 && ox < outW_) o[ox] += sum[static_cast<size_t>(ix)];
            }
          }
        }
        activation_.apply(o, static_cast<size_t>(outW_), outPlane, co, co + 1);
      }
    }
  };
  ParallelFor(outH_, outPlane * out_ * in_ * ((kh_ + sy_ - 1) / sy_) * ((kw_ + sx_ - 1) / sx_), rows);
}

}  // namespace vmo::ml
