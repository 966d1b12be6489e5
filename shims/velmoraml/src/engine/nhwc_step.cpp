// The runner's own steps: planned from the graph once, run row block by row block, with
// activations and residual sums applied to each row while it is still in cache.
#include "engine/nhwc_step.h"

#include <algorithm>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/conv_kernels.h"
#include "engine/resize_bilinear_layer.h"

namespace vmo::ml {

namespace {

bool isChannelFactor(const GraphTensor& f, const GraphTensor& x) {
  return f.shape.size() == 4 && x.shape.size() == 4 && f.elements() == f.dim(3) && f.dim(3) == x.dim(3) &&
         x.elements() > x.dim(3);
}

// A transposed convolution whose windows are exactly as large as the stride: they tile the output
// without overlap or cropping.
bool tilesOutput(const SegGraph& g, const GraphOp& op) {
  if (op.kind != OpKind::TransposeConvBias) return false;
  const GraphTensor& x = g.tensor(op.inputs[0]);
  const GraphTensor& w = g.tensor(op.inputs[1]);
  const GraphTensor& y = g.tensor(op.output);
  return w.dim(1) == op.strideH && w.dim(2) == op.strideW &&
         y.dim(1) == x.dim(1) * op.strideH && y.dim(2) == x.dim(2) * op.strideW;
}

// A sum of two pictures large enough to share among threads: XNNPACK computes it in one piece.
bool splitSum(const SegGraph& g, const GraphOp& op, int threads) {
  const GraphTensor& a = g.tensor(op.inputs[0]);
  const GraphTensor& b = g.tensor(op.inputs[1]);
  const GraphTensor& y = g.tensor(op.output);
  return threads > 1 && !a.constant && !b.constant && a.shape == y.shape && b.shape == y.shape && y.elements() >= (1 << 15);
}

// A depthwise window XNNPACK takes through a table of pointers to every input pixel of every
// output pixel's window, which on the models' large early pictures costs more than the arithmetic.
bool directDepthwise(const SegGraph& g, const GraphOp& op) {
  if (op.kind != OpKind::DepthwiseConv2D || !kernels::V3ClonesRun() || !DepthwiseMatchesLibrary()) return false;
  const GraphTensor& x = g.tensor(op.inputs[0]);
  const GraphTensor& y = g.tensor(op.output);
  const GraphTensor& k = g.tensor(op.inputs[1]);
  // Larger windows XNNPACK sums in another order: those stay with it.
  return k.dim(1) == 3 && k.dim(2) == 3 && x.dim(3) == y.dim(3) && x.dim(3) % 8 == 0 && op.dilationH == 1 &&
         op.dilationW == 1;
}

// A depthwise kernel [ky][kx][c] in the order the window reads its cells: [kx][ky][c], columns outer.
std::vector<float> ColumnsOuter(const float* kernel, int kh, int kw, int c) {
  std::vector<float> out(static_cast<size_t>(kh) * kw * c);
  for (int kx = 0, t = 0; kx < kw; ++kx)
    for (int ky = 0; ky < kh; ++ky, ++t)
      std::copy_n(kernel + (static_cast<size_t>(ky) * kw + kx) * c, c, &out[static_cast<size_t>(t) * c]);
  return out;
}

#if defined(__x86_64__)
// Output column `ox` at the picture's edge, channels ch..ch+7: window cells beyond it add zeros.
__attribute__((target("avx2,fma"))) inline void Depthwise3x3EdgeAvx2(float* o, const float* const* rows, int w, int c, int ch,
                                                                     int ox, int strideW, int padLeft, const __m256* k,
                                                                     __m256 b) {
  __m256 acc = b;
  for (int kx = 0; kx < 3; ++kx) {
    const int ix = ox * strideW - padLeft + kx;
    for (int ky = 0; ky < 3; ++ky) {
      const __m256 v = ix >= 0 && ix < w ? _mm256_loadu_ps(rows[ky] + static_cast<size_t>(ix) * c + ch) : _mm256_setzero_ps();
      acc = _mm256_fmadd_ps(v, k[kx * 3 + ky], acc);
    }
  }
  _mm256_storeu_ps(o + static_cast<size_t>(ox) * c + ch, acc);
}

// Output rows [r0, r1) of a 3x3 depthwise window, eight channels at a time: the bias, then one
// fused multiply-add per window cell, the columns of the window outer and its rows inner, a cell
// outside the picture adding a zero; the order and steps of XNNPACK's own kernels, so the same
// values to the bit. `weights`: [kx][ky][c]; `zeros`: a picture row of zeros, read for rows outside.
__attribute__((target("avx2,fma"))) void Depthwise3x3RowsAvx2(float* out, const float* in, const float* zeros, int h,
                                                               int w, int c, int outW, int r0, int r1, int strideH,
                                                               int strideW, int padTop, int padLeft, const float* weights,
                                                               const float* bias) {
  const size_t rowValues = static_cast<size_t>(w) * c;
  // Output columns whose windows lie inside the picture's columns: [inside0, inside1).
  const int inside0 = std::min(outW, (padLeft + strideW - 1) / strideW);
  const int inside1 = w - 3 + padLeft < 0 ? inside0 : std::max(inside0, std::min(outW, (w - 3 + padLeft) / strideW + 1));
  for (int oy = r0; oy < r1; ++oy) {
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) {
      const int iy = oy * strideH - padTop + ky;
      rows[ky] = iy >= 0 && iy < h ? in + static_cast<size_t>(iy) * rowValues : zeros;
    }
    float* o = out + static_cast<size_t>(oy) * outW * c;
    for (int ch = 0; ch < c; ch += 8) {
      __m256 k[9];
      for (int t = 0; t < 9; ++t) k[t] = _mm256_loadu_ps(weights + static_cast<size_t>(t) * c + ch);
      const __m256 b = _mm256_loadu_ps(bias + ch);
      for (int ox = 0; ox < inside0; ++ox) Depthwise3x3EdgeAvx2(o, rows, w, c, ch, ox, strideW, padLeft, k, b);
      const float* p0 = rows[0] + ch;
      const float* p1 = rows[1] + ch;
      const float* p2 = rows[2] + ch;
      const size_t step = static_cast<size_t>(c);
      for (int ox = inside0; ox < inside1; ++ox) {
        const size_t at = static_cast<size_t>(ox * strideW - padLeft) * step;
        __m256 acc = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + at), k[0], b);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + at), k[1], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p2 + at), k[2], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + at + step), k[3], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + at + step), k[4], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p2 + at + step), k[5], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p0 + at + 2 * step), k[6], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p1 + at + 2 * step), k[7], acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(p2 + at + 2 * step), k[8], acc);
        _mm256_storeu_ps(o + static_cast<size_t>(ox) * c + ch, acc);
      }
      for (int ox = inside1; ox < outW; ++ox) Depthwise3x3EdgeAvx2(o, rows, w, c, ch, ox, strideW, padLeft, k, b);
    }
  }
}

// Depthwise3x3RowsAvx2 sixteen channels a step where 512-bit vectors run, for channel counts that
// are multiples of sixteen: the same fused steps per value in the same order, so the same values.
// (With a last block of eight, half the pixels' sixteen-wide loads would straddle cache lines,
// which costs more than the wider steps save.)
__attribute__((target("avx512f,avx2,fma"))) inline void Depthwise3x3EdgeAvx512(float* o, const float* const* rows, int w, int c,
                                                                               int ch, int ox, int strideW, int padLeft,
                                                                               const __m512* k, __m512 b) {
  __m512 acc = b;
  for (int kx = 0; kx < 3; ++kx) {
    const int ix = ox * strideW - padLeft + kx;
    for (int ky = 0; ky < 3; ++ky) {
      const __m512 v = ix >= 0 && ix < w ? _mm512_loadu_ps(rows[ky] + static_cast<size_t>(ix) * c + ch) : _mm512_setzero_ps();
      acc = _mm512_fmadd_ps(v, k[kx * 3 + ky], acc);
    }
  }
  _mm512_storeu_ps(o + static_cast<size_t>(ox) * c + ch, acc);
}

__attribute__((target("avx512f,avx2,fma"))) void Depthwise3x3RowsAvx512(float* out, const float* in, const float* zeros, int h,
                                                                         int w, int c, int outW, int r0, int r1, int strideH,
                                                                         int strideW, int padTop, int padLeft,
                                                                         const float* weights, const float* bias) {
  const size_t rowValues = static_cast<size_t>(w) * c;
  const int inside0 = std::min(outW, (padLeft + strideW - 1) / strideW);
  const int inside1 = w - 3 + padLeft < 0 ? inside0 : std::max(inside0, std::min(outW, (w - 3 + padLeft) / strideW + 1));
  for (int oy = r0; oy < r1; ++oy) {
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) {
      const int iy = oy * strideH - padTop + ky;
      rows[ky] = iy >= 0 && iy < h ? in + static_cast<size_t>(iy) * rowValues : zeros;
    }
    float* o = out + static_cast<size_t>(oy) * outW * c;
    for (int ch = 0; ch < c; ch += 16) {
      __m512 k[9];
      for (int t = 0; t < 9; ++t) k[t] = _mm512_loadu_ps(weights + static_cast<size_t>(t) * c + ch);
      const __m512 b = _mm512_loadu_ps(bias + ch);
      for (int ox = 0; ox < inside0; ++ox) Depthwise3x3EdgeAvx512(o, rows, w, c, ch, ox, strideW, padLeft, k, b);
      const float* p0 = rows[0] + ch;
      const float* p1 = rows[1] + ch;
      const float* p2 = rows[2] + ch;
      const size_t step = static_cast<size_t>(c);
      for (int ox = inside0; ox < inside1; ++ox) {
        const size_t at = static_cast<size_t>(ox * strideW - padLeft) * step;
        __m512 acc = _mm512_fmadd_ps(_mm512_loadu_ps(p0 + at), k[0], b);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p1 + at), k[1], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p2 + at), k[2], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p0 + at + step), k[3], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p1 + at + step), k[4], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p2 + at + step), k[5], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p0 + at + 2 * step), k[6], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p1 + at + 2 * step), k[7], acc);
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(p2 + at + 2 * step), k[8], acc);
        _mm512_storeu_ps(o + static_cast<size_t>(ox) * c + ch, acc);
      }
      for (int ox = inside1; ox < outW; ++ox) Depthwise3x3EdgeAvx512(o, rows, w, c, ch, ox, strideW, padLeft, k, b);
    }
  }
}

// The form this processor runs.
void Depthwise3x3Rows(float* out, const float* in, const float* zeros, int h, int w, int c, int outW, int r0, int r1,
                      int strideH, int strideW, int padTop, int padLeft, const float* weights, const float* bias) {
  if (c % 16 == 0 && kernels::Avx512Runs()) {
    Depthwise3x3RowsAvx512(out, in, zeros, h, w, c, outW, r0, r1, strideH, strideW, padTop, padLeft, weights, bias);
  } else {
    Depthwise3x3RowsAvx2(out, in, zeros, h, w, c, outW, r0, r1, strideH, strideW, padTop, padLeft, weights, bias);
  }
}
#endif

}  // namespace

// XNNPACK picks its depthwise kernel by processor, and the window above repeats the order of the
// kernels it picks on x86-64-v3 and later. Checked once against XNNPACK itself on this processor
// (every edge, strides 1 and 2, with and without padding) before any window is taken over: where
// the two differ by a bit, XNNPACK keeps its windows.
bool DepthwiseMatchesLibrary() {
#if defined(__x86_64__)
  static const bool same = [] {
    if (xnn_initialize(nullptr) != xnn_status_success) return false;
    // Sixteen channels and twenty-four: the sixteen-wide form where it runs, and the eight-wide one.
    for (const int c : {16, 24}) {
      constexpr int h = 7, w = 9;
      std::vector<float> in(static_cast<size_t>(h) * w * c), kernel(9 * c), bias(c), zeros(w * c, 0.0f);
      uint32_t seed = 0x2545f491u;
      const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
      };
      for (float& v : in) v = next();
      for (float& v : kernel) v = next();
      for (float& v : bias) v = next();
      const std::vector<float> ours = ColumnsOuter(kernel.data(), 3, 3, c);
      for (const auto& [stride, pad] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{2, 0}}) {
        const int oh = (h + 2 * pad - 3) / stride + 1, ow = (w + 2 * pad - 3) / stride + 1;
        xnn_operator_t made = nullptr;
        if (xnn_create_convolution2d_nhwc_f32(pad, pad, pad, pad, 3, 3, stride, stride, 1, 1, c, 1, 1, c, c, kernel.data(),
                                              bias.data(), -std::numeric_limits<float>::infinity(),
                                              std::numeric_limits<float>::infinity(), XNN_FLAG_DEPTHWISE_CONVOLUTION,
                                              &made) != xnn_status_success)
          return false;
        const std::unique_ptr<xnn_operator, decltype(&xnn_delete_operator)> op(made, xnn_delete_operator);
        std::vector<float> want(static_cast<size_t>(oh) * ow * c), got(want.size());
        if (xnn_setup_convolution2d_nhwc_f32(op.get(), 1, h, w, in.data(), want.data(), nullptr) != xnn_status_success ||
            xnn_run_operator(op.get(), nullptr) != xnn_status_success)
          return false;
        Depthwise3x3Rows(got.data(), in.data(), zeros.data(), h, w, c, ow, 0, oh, stride, stride, pad, pad, ours.data(),
                         bias.data());
        if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
      }
    }
    return true;
  }();
  return same;
#else
  return false;
#endif
}

NhwcStep::NhwcStep(Kind kind, int op, const SegGraph& g) : kind_(kind), ops_{op}, main_(op) {
  const GraphOp& o = g.ops[static_cast<size_t>(op)];
  data_ = o.inputs[0];
  output_ = o.output;
  act_ = FusedActivation::Of(o.activation);
}

std::unique_ptr<NhwcStep> NhwcStep::Plan(const Context& c, int i, int threads) {
  const SegGraph& g = c.graph;
  const GraphOp& op = g.ops[static_cast<size_t>(i)];
  std::unique_ptr<NhwcStep> step;
  switch (op.kind) {
    case OpKind::Mul: {
      const GraphTensor& a = g.tensor(op.inputs[0]);
      const GraphTensor& b = g.tensor(op.inputs[1]);
      const int factor = isChannelFactor(b, a) ? 1 : isChannelFactor(a, b) ? 0 : -1;
      if (factor < 0) return nullptr;
      step.reset(new NhwcStep(Kind::ChannelScale, i, g));
      step->scale_ = op.inputs[static_cast<size_t>(factor)];
      step->data_ = op.inputs[static_cast<size_t>(1 - factor)];
      if (step->act_.none()) step->foldSum(c);
      break;
    }
    case OpKind::DepthwiseConv2D:
      if (!directDepthwise(g, op)) return nullptr;
      step.reset(new NhwcStep(Kind::Depthwise, i, g));
      if (step->act_.none()) step->foldActivation(c, step->act_);
      step->foldSum(c);
      break;
    case OpKind::ResizeBilinear:
      if (op.activation != Activation::None) return nullptr;
      step.reset(new NhwcStep(Kind::Resize, i, g));
      step->foldSum(c);
      break;
    case OpKind::TransposeConvBias:
      if (!tilesOutput(g, op)) return nullptr;
      step.reset(new NhwcStep(Kind::TransposeConv, i, g));
      if (step->act_.none()) step->foldActivation(c, step->act_);
      break;
    case OpKind::Add: {
      // A sum read only by a mean (the mean of both operands) or by a transposed convolution
      // taken here (summed as its rows are read): the sum is never stored.
      const auto& readers = c.consumers[static_cast<size_t>(op.output)];
      const int j = readers.size() == 1 ? readers[0] : -1;
      const bool foldable = op.activation == Activation::None && op.inputs[0] != op.inputs[1] && op.output != g.output && j >= 0;
      if (foldable && g.ops[static_cast<size_t>(j)].kind == OpKind::Mean &&
          g.ops[static_cast<size_t>(j)].activation == Activation::None) {
        step.reset(new NhwcStep(Kind::MeanOfSum, i, g));
      } else if (foldable && tilesOutput(g, g.ops[static_cast<size_t>(j)]) && g.ops[static_cast<size_t>(j)].inputs[0] == op.output) {
        step.reset(new NhwcStep(Kind::TransposeConv, j, g));
        step->act_ = FusedActivation::Of(g.ops[static_cast<size_t>(j)].activation);
      } else if (splitSum(g, op, threads)) {
        step.reset(new NhwcStep(Kind::Sum, i, g));
        step->other_ = op.inputs[1];
        if (step->act_.none()) step->foldActivation(c, step->act_);
        break;
      } else {
        return nullptr;
      }
      const GraphOp& next = g.ops[static_cast<size_t>(j)];
      step->ops_ = {i, j};
      step->data_ = op.inputs[0];
      step->other_ = op.inputs[1];
      step->output_ = next.output;
      if (step->kind_ == Kind::TransposeConv && step->act_.none()) step->foldActivation(c, step->act_);
      break;
    }
    default: return nullptr;
  }
  step->prepare(g, threads);
  return step;
}

bool NhwcStep::foldActivation(const Context& c, FusedActivation& into) {
  const auto& readers = c.consumers[static_cast<size_t>(output_)];
  if (output_ == c.graph.output || readers.size() != 1) return false;
  const GraphOp& next = c.graph.ops[static_cast<size_t>(readers[0])];
  if (!FusedActivation::FromOp(next.kind, into)) return false;
  ops_.push_back(readers[0]);
  output_ = next.output;
  return true;
}

bool NhwcStep::foldSum(const Context& c) {
  const auto& readers = c.consumers[static_cast<size_t>(output_)];
  if (output_ == c.graph.output || readers.size() != 1) return false;
  const GraphOp& next = c.graph.ops[static_cast<size_t>(readers[0])];
  if (next.kind != OpKind::Add || next.inputs[0] == next.inputs[1]) return false;
  const int other = next.inputs[0] == output_ ? next.inputs[1] : next.inputs[0];
  const GraphTensor& t = c.graph.tensor(other);
  if (t.constant || !c.ready[static_cast<size_t>(other)] || t.shape != c.graph.tensor(output_).shape) return false;
  other_ = other;
  post_ = FusedActivation::Of(next.activation);
  ops_.push_back(readers[0]);
  output_ = next.output;
  return true;
}

std::vector<int> NhwcStep::reads() const {
  std::vector<int> r{data_};
  for (int t : {other_, scale_})
    if (t >= 0) r.push_back(t);
  return r;
}

void NhwcStep::prepare(const SegGraph& g, int threads) {
  const GraphOp& op = g.ops[static_cast<size_t>(main_)];
  const GraphTensor& x = g.tensor(data_);
  const GraphTensor& y = g.tensor(output_);
  h_ = x.dim(1);
  w_ = x.dim(2);
  c_ = x.dim(3);
  outH_ = y.dim(1);
  outW_ = y.dim(2);
  outC_ = y.dim(3);
  const int rows = kind_ == Kind::TransposeConv ? h_ : outH_;
  blocks_ = threads > 1 && kind_ != Kind::MeanOfSum ? std::min(rows, threads * 4) : 1;
  switch (kind_) {
    case Kind::ChannelScale: break;
    case Kind::Resize: {
      BilinearAxis ax = BilinearTaps(op, w_, outW_), ay = BilinearTaps(op, h_, outH_);
      x0_ = std::move(ax.lo);
      x1_ = std::move(ax.hi);
      fx_ = std::move(ax.frac);
      y0_ = std::move(ay.lo);
      y1_ = std::move(ay.hi);
      fy_ = std::move(ay.frac);
      scratch_.assign(static_cast<size_t>(blocks_) * 2 * outW_ * c_, 0.0f);  // two source rows resized along x
      break;
    }
    case Kind::TransposeConv: {
      // Every input pixel gives a kh x kw tile of outputs: one product with [in][ky][kx][out] weights.
      const GraphTensor& w = g.tensor(op.inputs[1]);
      const std::vector<float>& bias = g.tensor(op.inputs[2]).values;
      kh_ = w.dim(1);
      kw_ = w.dim(2);
      outs_ = kh_ * kw_ * outC_;
      paddedOuts_ = (outs_ + 3) / 4 * 4;
      weights_.assign(static_cast<size_t>(c_) * paddedOuts_, 0.0f);
      bias_.assign(static_cast<size_t>(paddedOuts_), 0.0f);
      for (int co = 0; co < outC_; ++co)
        for (int ky = 0; ky < kh_; ++ky)
          for (int kx = 0; kx < kw_; ++kx) {
            const int n = (ky * kw_ + kx) * outC_ + co;
            bias_[static_cast<size_t>(n)] = bias[static_cast<size_t>(co)];
            for (int ci = 0; ci < c_; ++ci)
              weights_[static_cast<size_t>(ci) * paddedOuts_ + n] = w.values[((static_cast<size_t>(co) * kh_ + ky) * kw_ + kx) * c_ + ci];
          }
      scratch_.assign(static_cast<size_t>(blocks_) * (w_ * outs_ + (other_ >= 0 ? w_ * c_ : 0)), 0.0f);
      break;
    }
    case Kind::MeanOfSum:
      sums_.assign(static_cast<size_t>(c_), 0.0);
      scratch_.assign(static_cast<size_t>(c_), 0.0f);
      break;
    case Kind::Sum: break;
    case Kind::Depthwise: {
      const GraphTensor& w = g.tensor(op.inputs[1]);
      kh_ = w.dim(1);
      kw_ = w.dim(2);
      strideH_ = op.strideH;
      strideW_ = op.strideW;
      if (op.padding == Padding::Same) {
        padTop_ = SamePadding(h_, outH_, kh_, strideH_, 1).begin;
        padLeft_ = SamePadding(w_, outW_, kw_, strideW_, 1).begin;
      }
      weights_ = ColumnsOuter(w.values.data(), kh_, kw_, c_);
      scratch_.assign(static_cast<size_t>(w_) * c_, 0.0f);  // the rows above and below the picture
      bias_ = g.tensor(op.inputs[2]).values;
      break;
    }
  }
}

template <class Body>
void NhwcStep::forBlocks(pthreadpool* pool, int rows, const Body& body) {
  if (!pool || blocks_ <= 1) {
    body(0, rows, 0);
    return;
  }
  struct Task {
    const Body& body;
    int rows, blocks;
  } task{body, rows, blocks_};
  auto run = [](void* context, size_t b) {
    const Task& t = *static_cast<const Task*>(context);
    const int block = static_cast<int>(b);
    t.body(block * t.rows / t.blocks, (block + 1) * t.rows / t.blocks, block);
  };
  pthreadpool_parallelize_1d(pool, run, &task, static_cast<size_t>(blocks_), 0);
}

void NhwcStep::Run(const std::vector<float*>& data, pthreadpool* pool) {
  const float* in = data[static_cast<size_t>(data_)];
  const float* other = other_ >= 0 ? data[static_cast<size_t>(other_)] : nullptr;
  float* out = data[static_cast<size_t>(output_)];
  const size_t inRow = static_cast<size_t>(w_) * c_, outRow = static_cast<size_t>(outW_) * outC_;
  switch (kind_) {
    case Kind::ChannelScale: {
      const float* scale = data[static_cast<size_t>(scale_)];
      forBlocks(pool, outH_, [&](int r0, int r1, int) {
        const size_t at = static_cast<size_t>(r0) * outRow, n = static_cast<size_t>(r1 - r0) * outRow;
        kernels::ScaleChannelsNhwc(out + at, in + at, scale, other ? other + at : nullptr, static_cast<size_t>(r1 - r0) * outW_, c_);
        act_.apply(out + at, n, n, 0, 1);
        if (other) post_.apply(out + at, n, n, 0, 1);
      });
      break;
    }
    case Kind::Resize:
      forBlocks(pool, outH_, [&](int r0, int r1, int block) {
        float* slots[2] = {scratch_.data() + static_cast<size_t>(block) * 2 * outRow, nullptr};
        slots[1] = slots[0] + outRow;
        int tags[2] = {-1, -1};  // the source row each slot holds
        // Source row `r` resized along x, kept while the next output row may need it again.
        auto row = [&](int r, int keep) -> const float* {
          for (int s = 0; s < 2; ++s)
            if (tags[s] == r) return slots[s];
          const int s = tags[0] == keep ? 1 : 0;
          kernels::LerpPixelsNhwc(slots[s], outW_, c_, in + static_cast<size_t>(r) * inRow, x0_.data(), x1_.data(), fx_.data());
          tags[s] = r;
          return slots[s];
        };
        for (int oy = r0; oy < r1; ++oy) {
          const size_t k = static_cast<size_t>(oy);
          const float* top = row(y0_[k], y1_[k]);
          const float* bottom = row(y1_[k], y0_[k]);
          kernels::LerpRows(out + k * outRow, outRow, top, bottom, fy_[k]);
          if (other) {
            kernels::AddInPlace(out + k * outRow, other + k * outRow, outRow);
            post_.apply(out + k * outRow, outRow, outRow, 0, 1);
          }
        }
      });
      break;
    case Kind::TransposeConv:
      forBlocks(pool, h_, [&](int r0, int r1, int block) {
        float* products = scratch_.data() + static_cast<size_t>(block) * (w_ * outs_ + (other ? inRow : 0));
        float* sum = products + static_cast<size_t>(w_) * outs_;  // the folded sum's row
        for (int iy = r0; iy < r1; ++iy) {
          const float* row = in + static_cast<size_t>(iy) * inRow;
          if (other) {
            kernels::AddArrays(sum, row, other + static_cast<size_t>(iy) * inRow, inRow);
            row = sum;
          }
          kernels::PixelProductsNhwc(products, row, static_cast<size_t>(w_), c_, weights_.data(), bias_.data(), outs_, paddedOuts_);
          // Input pixel (iy, ix) fills output rows iy * kh + ky, columns ix * kw + kx.
          float* tile = out + static_cast<size_t>(iy) * kh_ * outRow;
          const size_t span = static_cast<size_t>(kw_) * outC_;  // one pixel's share of an output row
          for (int ky = 0; ky < kh_; ++ky) {
            const float* p = products + static_cast<size_t>(ky) * span;
            float* o = tile + static_cast<size_t>(ky) * outRow;
            if (span == 2) {  // the models' mask: two output columns per input pixel
              for (int ix = 0; ix < w_; ++ix, p += outs_, o += 2) o[0] = p[0], o[1] = p[1];
            } else {
              for (int ix = 0; ix < w_; ++ix, p += outs_, o += span) std::copy_n(p, span, o);
            }
          }
          act_.apply(tile, kh_ * outRow, kh_ * outRow, 0, 1);
        }
      });
      break;
    case Kind::Sum:
      forBlocks(pool, outH_, [&](int r0, int r1, int) {
        const size_t at = static_cast<size_t>(r0) * outRow, n = static_cast<size_t>(r1 - r0) * outRow;
        kernels::AddArrays(out + at, in + at, other + at, n);
        act_.apply(out + at, n, n, 0, 1);
      });
      break;
    case Kind::Depthwise:
#if defined(__x86_64__)
      // Row by row, the activation and the sum while the row is in cache.
      forBlocks(pool, outH_, [&](int r0, int r1, int) {
        for (int oy = r0; oy < r1; ++oy) {
          Depthwise3x3Rows(out, in, scratch_.data(), h_, w_, c_, outW_, oy, oy + 1, strideH_, strideW_, padTop_, padLeft_,
                           weights_.data(), bias_.data());
          float* row = out + static_cast<size_t>(oy) * outRow;
          act_.apply(row, outRow, outRow, 0, 1);
          if (other) {
            kernels::AddInPlace(row, other + static_cast<size_t>(oy) * outRow, outRow);
            post_.apply(row, outRow, outRow, 0, 1);
          }
        }
      });
#endif
      break;
    case Kind::MeanOfSum: {
      std::fill(sums_.begin(), sums_.end(), 0.0);
      for (int y = 0; y < h_; ++y)
        kernels::AddChannelSumsNhwc(sums_.data(), scratch_.data(), in + static_cast<size_t>(y) * inRow,
                                    other + static_cast<size_t>(y) * inRow, static_cast<size_t>(w_), c_);
      const double area = static_cast<double>(h_) * w_;
      for (int ch = 0; ch < c_; ++ch) out[ch] = static_cast<float>(sums_[static_cast<size_t>(ch)] / area);
      break;
    }
  }
}

}  // namespace vmo::ml
