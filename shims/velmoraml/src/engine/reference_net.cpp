// Reference evaluation: one direct loop nest per operator, no tiling, no reordering of weights.
#include "engine/reference_net.h"

#include <algorithm>
#include <cmath>

namespace vmo::ml {

namespace {

// Shape of an NHWC tensor with its first dimension ignored, so every loop nest here computes one
// batch entry.
struct Dims {
  int h, w, c;
  explicit Dims(const GraphTensor& t) : h(t.dim(1)), w(t.dim(2)), c(t.dim(3)) {}
  // Channels vary fastest, then x, then y: with w = 4 and c = 3, (y 1, x 2, ch 1) gives (1 * 4 +
  // 2) * 3 + 1 = 19. The cast comes first so that the products are formed in size_t rather than
  // int.
  size_t at(int y, int x, int ch) const { return (static_cast<size_t>(y) * w + x) * c + ch; }
};

float activate(float v, Activation a) {
  switch (a) {
    case Activation::None: return v;
    case Activation::Relu: return std::max(v, 0.0f);
    case Activation::Relu6: return std::min(std::max(v, 0.0f), 6.0f);
  }
  return v;
}

// Any padding mode other than Same gives a value-initialised AxisPadding. Callers use just its
// begin, since cells past the far edge are dropped by their own bounds tests.
AxisPadding padding(const GraphOp& op, int in, int out, int kernel, int stride, int dilation) {
  return op.padding == Padding::Same ? SamePadding(in, out, kernel, stride, dilation) : AxisPadding{};
}

// Gathers for each output value the inputs under its window, for plain and depthwise convolutions
// alike. The two differ in which input channels contribute and in how the weights are laid out.
void conv(const SegGraph& g, const GraphOp& op, const std::vector<float>& in, std::vector<float>& out) {
  const Dims di(g.tensor(op.inputs[0])), dout(g.tensor(op.output));
  const GraphTensor& w = g.tensor(op.inputs[1]);
  const std::vector<float>& bias = g.tensor(op.inputs[2]).values;
  const int kh = w.dim(1), kw = w.dim(2);
  const bool depthwise = op.kind == OpKind::DepthwiseConv2D;
  // Output channels per input channel: 8 inputs and 16 outputs give 2, so outputs 6 and 7 both
  // read input channel 3 through co / multiplier.
  const int multiplier = depthwise ? dout.c / di.c : 1;
  const int pt = padding(op, di.h, dout.h, kh, op.strideH, op.dilationH).begin;
  const int pl = padding(op, di.w, dout.w, kw, op.strideW, op.dilationW).begin;
  for (int oy = 0; oy < dout.h; ++oy)
    for (int ox = 0; ox < dout.w; ++ox)
      for (int co = 0; co < dout.c; ++co) {
        // Summed in double and narrowed once, just before the activation, which keeps rounding
        // error well below that of a float running sum.
        double sum = bias[static_cast<size_t>(co)];
        for (int ky = 0; ky < kh; ++ky) {
          const int iy = oy * op.strideH - pt + ky * op.dilationH;
          // Skipping a cell outside the input equals padding with zeros. With pt = 1, output row 0
          // has its kernel row 0 at iy = -1, which adds nothing.
          if (iy < 0 || iy >= di.h) continue;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = ox * op.strideW - pl + kx * op.dilationW;
            if (ix < 0 || ix >= di.w) continue;
            if (depthwise) {
              // Depthwise weights keep the output channel innermost, [1, kh, kw, out], whereas the
              // other branch indexes [out, kh, kw, in].
              sum += in[di.at(iy, ix, co / multiplier)] * w.values[(static_cast<size_t>(ky) * kw + kx) * dout.c + co];
            } else {
              const float* wp = &w.values[((static_cast<size_t>(co) * kh + ky) * kw + kx) * di.c];
              for (int ci = 0; ci < di.c; ++ci) sum += in[di.at(iy, ix, ci)] * wp[ci];
            }
          }
        }
        out[dout.at(oy, ox, co)] = activate(static_cast<float>(sum), op.activation);
      }
}

// Works the opposite way to conv: each input pixel spreads its weighted window over the output.
// Windows overlap when the kernel exceeds the stride, so contributions must add up in acc before
// the result is final.
void transposeConv(const SegGraph& g, const GraphOp& op, const std::vector<float>& in, std::vector<float>& out) {
  const Dims di(g.tensor(op.inputs[0])), dout(g.tensor(op.output));
  const GraphTensor& w = g.tensor(op.inputs[1]);
  const std::vector<float>& bias = g.tensor(op.inputs[2]).values;
  const int kh = w.dim(1), kw = w.dim(2);
  // The padding a forward convolution from the output size back to the input size would have.
  auto pad = [&](int inSize, int outSize, int k, int s) {
    // For 4 inputs, 8 outputs, kernel 4 and stride 2 this is (3 * 2 + 4 - 8) / 2 = 1: one row or
    // column is cropped at the start. An odd total leaves the extra cell at the end.
    return op.padding == Padding::Same ? std::max(0, (inSize - 1) * s + k - outSize) / 2 : 0;
  };
  const int pt = pad(di.h, dout.h, kh, op.strideH), pl = pad(di.w, dout.w, kw, op.strideW);
  std::vector<double> acc(out.size(), 0.0);
  for (int iy = 0; iy < di.h; ++iy)
    for (int ix = 0; ix < di.w; ++ix)
      for (int ky = 0; ky < kh; ++ky) {
        const int oy = iy * op.strideH + ky - pt;
        if (oy < 0 || oy >= dout.h) continue;
        for (int kx = 0; kx < kw; ++kx) {
          const int ox = ix * op.strideW + kx - pl;
          if (ox < 0 || ox >= dout.w) continue;
          for (int co = 0; co < dout.c; ++co) {
            const float* wp = &w.values[((static_cast<size_t>(co) * kh + ky) * kw + kx) * di.c];
            double s = 0;
            for (int ci = 0; ci < di.c; ++ci) s += in[di.at(iy, ix, ci)] * wp[ci];
            acc[dout.at(oy, ox, co)] += s;
          }
        }
      }
  // The bias goes in once per output value, after all windows; adding it inside the loops would
  // count it once per overlapping window. Channels are innermost, so i modulo dout.c is the
  // channel.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(acc[i] + bias[i % static_cast<size_t>(dout.c)]);
}

void averagePool(const SegGraph& g, const GraphOp& op, const std::vector<float>& in, std::vector<float>& out) {
  const Dims di(g.tensor(op.inputs[0])), dout(g.tensor(op.output));
  const int pt = padding(op, di.h, dout.h, op.filterH, op.strideH, 1).begin;
  const int pl = padding(op, di.w, dout.w, op.filterW, op.strideW, 1).begin;
  for (int oy = 0; oy < dout.h; ++oy)
    for (int ox = 0; ox < dout.w; ++ox)
      for (int c = 0; c < dout.c; ++c) {
        double sum = 0;
        int count = 0;  // padded cells do not count
        for (int ky = 0; ky < op.filterH; ++ky)
          for (int kx = 0; kx < op.filterW; ++kx) {
            const int iy = oy * op.strideH - pt + ky, ix = ox * op.strideW - pl + kx;
            if (iy < 0 || iy >= di.h || ix < 0 || ix >= di.w) continue;
            sum += in[di.at(iy, ix, c)];
            ++count;
          }
        // Dividing by the cells actually visited keeps borders from being dimmed: a 3x3 window on
        // a corner with padding 1 averages 4 cells, not 9. A window with no valid cell yields 0.
        out[dout.at(oy, ox, c)] = activate(static_cast<float>(count ? sum / count : 0.0), op.activation);
      }
}

// Averages over height and width together, leaving one value per channel; the operation's own axes
// are not consulted.
void mean(const SegGraph& g, const GraphOp& op, const std::vector<float>& in, std::vector<float>& out) {
  const Dims di(g.tensor(op.inputs[0]));
  for (int c = 0; c < di.c; ++c) {
    double sum = 0;
    for (int y = 0; y < di.h; ++y)
      for (int x = 0; x < di.w; ++x) sum += in[di.at(y, x, c)];
    out[static_cast<size_t>(c)] = static_cast<float>(sum / (static_cast<double>(di.h) * di.w));
  }
}

void resizeBilinear(const SegGraph& g, const GraphOp& op, const std::vector<float>& in, std::vector<float>& out) {
  const Dims di(g.tensor(op.inputs[0])), dout(g.tensor(op.output));
  // Input step per output step. With aligned corners, 5 inputs to 9 outputs give 4 / 8 = 0.5, so
  // output 8 lands exactly on input 4. The o > 1 test avoids dividing by zero for a single output.
  auto scaleOf = [&](int i, int o) {
    return op.alignCorners && o > 1 ? static_cast<float>(i - 1) / static_cast<float>(o - 1)
                                    : static_cast<float>(i) / static_cast<float>(o);
  };
  const float sy = scaleOf(di.h, dout.h), sx = scaleOf(di.w, dout.w);
  // Half-pixel centres can fall outside the input: 2 inputs to 4 outputs (s = 0.5) place output 0
  // at -0.25 and output 3 at 1.25.
  auto source = [&](int o, float s) { return op.halfPixelCenters ? (o + 0.5f) * s - 0.5f : o * s; };
  for (int oy = 0; oy < dout.h; ++oy) {
    const float fy = source(oy, sy);
    // Clamping makes both rows the same edge row at the borders, so the fraction ly no longer
    // matters there: -0.25 gives rows 0 and 0, and 1.25 with two rows gives 1 and 1.
    const int y0 = std::max(static_cast<int>(std::floor(fy)), 0), y1 = std::min(static_cast<int>(std::ceil(fy)), di.h - 1);
    const float ly = fy - std::floor(fy);
    for (int ox = 0; ox < dout.w; ++ox) {
      const float fx = source(ox, sx);
      const int x0 = std::max(static_cast<int>(std::floor(fx)), 0), x1 = std::min(static_cast<int>(std::ceil(fx)), di.w - 1);
      const float lx = fx - std::floor(fx);
      for (int c = 0; c < di.c; ++c) {
        const float top = in[di.at(y0, x0, c)] + (in[di.at(y0, x1, c)] - in[di.at(y0, x0, c)]) * lx;
        const float bottom = in[di.at(y1, x0, c)] + (in[di.at(y1, x1, c)] - in[di.at(y1, x0, c)]) * lx;
        out[dout.at(oy, ox, c)] = top + (bottom - top) * ly;
      }
    }
  }
}

}  // namespace

// Evaluates the operations in list order, so each must come after those producing its inputs.
// Returns the values of every computed tensor by index, not just the final output; entries of
// constant tensors that no operation writes stay empty.
std::vector<std::vector<float>> RunReference(const SegGraph& graph, const std::vector<float>& input) {
  std::vector<std::vector<float>> values(graph.tensors.size());
  const GraphTensor& inT = graph.tensor(graph.input);
  if (static_cast<int64_t>(input.size()) != inT.elements()) throw ModelError("reference input has the wrong size");
  values[static_cast<size_t>(graph.input)] = input;
  // Constants are read from the graph itself, everything else from what earlier operations stored.
  // The returned references stay valid because the outer vector is never resized.
  auto valueOf = [&](int t) -> const std::vector<float>& {
    const GraphTensor& tensor = graph.tensor(t);
    return tensor.constant ? tensor.values : values[static_cast<size_t>(t)];
  };

  for (const GraphOp& op : graph.ops) {
    std::vector<float>& out = values[static_cast<size_t>(op.output)];
    out.assign(static_cast<size_t>(graph.tensor(op.output).elements()), 0.0f);
    const std::vector<float>& a = valueOf(op.inputs[0]);
    switch (op.kind) {
      case OpKind::Conv2D:
      case OpKind::DepthwiseConv2D: conv(graph, op, a, out); break;
      case OpKind::TransposeConvBias: transposeConv(graph, op, a, out); break;
      case OpKind::Add: {
        const std::vector<float>& b = valueOf(op.inputs[1]);
        // No broadcasting here, unlike Mul: both operands are indexed up to the output's full
        // size.
        for (size_t i = 0; i < out.size(); ++i) out[i] = activate(a[i] + b[i], op.activation);
        break;
      }
      case OpKind::Mul: {
        const std::vector<float>& b = valueOf(op.inputs[1]);
        // A smaller operand is a per-channel factor and repeats every `period` values.
        for (size_t i = 0; i < out.size(); ++i)
          out[i] = activate(a[i % a.size()] * b[i % b.size()], op.activation);
        break;
      }
      case OpKind::HardSwish:
        // Zero up to -3, the identity from 3 on, and a ramped product between: 1 gives 1 * 4 / 6,
        // about 0.667.
        for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] * std::min(std::max(a[i] + 3.0f, 0.0f), 6.0f) / 6.0f;
        break;
      case OpKind::Relu:
        for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(a[i], 0.0f);
        break;
      case OpKind::Logistic:
        for (size_t i = 0; i < out.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-a[i]));
        break;
      case OpKind::AveragePool2D: averagePool(graph, op, a, out); break;
      case OpKind::Mean: mean(graph, op, a, out); break;
      case OpKind::ResizeBilinear: resizeBilinear(graph, op, a, out); break;
    }
  }
  return values;
}

}  // namespace vmo::ml
