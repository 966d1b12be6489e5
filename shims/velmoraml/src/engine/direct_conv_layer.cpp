// Direct convolution: the input planes are padded once (strided rows split by column phase), then
// grouped windows run row by row in registers and dense windows as a product over unrolled windows.
#include "engine/direct_conv_layer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

// Turns the op's channel-last shapes and weights into the planar form `forward` works on. Weights
// go to [out][in per group][kh][kw], and a single-group convolution also gets a copy packed for
// `PointwiseTile`. The geometry is fixed here, so later inputs must have the graph's size.
DirectConvLayer::DirectConvLayer(const SegGraph& graph, const GraphOp& op, FusedActivation activation)
    : kh_(graph.tensor(op.inputs[1]).dim(1)),
      kw_(graph.tensor(op.inputs[1]).dim(2)),
      sy_(op.strideH),
      sx_(op.strideW),
      dy_(op.dilationH),
      dx_(op.dilationW),
      activation_(activation) {
  const GraphTensor& x = graph.tensor(op.inputs[0]);
  const GraphTensor& w = graph.tensor(op.inputs[1]);
  const GraphTensor& y = graph.tensor(op.output);
  const bool depthwise = op.kind == OpKind::DepthwiseConv2D;
  channels_ = x.dim(3);
  h_ = x.dim(1);
  w_ = x.dim(2);
  out_ = y.dim(3);
  ho_ = y.dim(1);
  wo_ = y.dim(2);
  // Depthwise means one group per input channel, hence one input plane per output. With a
  // one-channel input that is also a single group, which takes the dense path.
  groups_ = depthwise ? channels_ : 1;
  inPerGroup_ = channels_ / groups_;
  if (op.padding == Padding::Same) {
    const AxisPadding ph = SamePadding(h_, ho_, kh_, sy_, dy_), pw = SamePadding(w_, wo_, kw_, sx_, dx_);
    pt_ = ph.begin;
    pb_ = ph.end;
    pl_ = pw.begin;
    pr_ = pw.end;
  }
  // The model's layouts: depthwise [1, kh, kw, out], dense [out, kh, kw, in].
  weights_.resize(static_cast<size_t>(out_) * inPerGroup_ * kh_ * kw_);
  // Depthwise example, 3 x 3 with 8 outputs: o = 2, ky = 1, kx = 0 is read at (1 * 3 + 0) * 8 + 2
  // = 26 and lands at (2 * 3 + 1) * 3 + 0 = 21.
  for (int o = 0; o < out_; ++o)
    for (int i = 0; i < inPerGroup_; ++i)
      for (int ky = 0; ky < kh_; ++ky)
        for (int kx = 0; kx < kw_; ++kx)
          weights_[((static_cast<size_t>(o) * inPerGroup_ + i) * kh_ + ky) * kw_ + kx] =
              depthwise ? w.values[(static_cast<size_t>(ky) * kw_ + kx) * out_ + o]
                        : w.values[((static_cast<size_t>(o) * kh_ + ky) * kw_ + kx) * inPerGroup_ + i];
  biasRaw_ = graph.tensor(op.inputs[2]).values;
  if (groups_ == 1) {
    const int taps = inPerGroup_ * kh_ * kw_;
    const int blocksN = (out_ + kernels::kPointwiseBlock - 1) / kernels::kPointwiseBlock;
    // Zeros fill the spare lanes of a short last block, since `PointwiseTile` reads four weights
    // and four biases whatever `rows` is. Six outputs make two blocks; with 9 taps, output 5 at
    // tap 2 sits at (1 * 9 + 2) * 4 + 1 = 45.
    packed_.assign(static_cast<size_t>(blocksN) * taps * kernels::kPointwiseBlock, 0.0f);
    bias_.assign(static_cast<size_t>(blocksN) * kernels::kPointwiseBlock, 0.0f);
    for (int o = 0; o < out_; ++o) {
      bias_[static_cast<size_t>(o)] = biasRaw_[static_cast<size_t>(o)];
      for (int k = 0; k < taps; ++k)
        packed_[(static_cast<size_t>(o / kernels::kPointwiseBlock) * taps + k) * kernels::kPointwiseBlock +
                o % kernels::kPointwiseBlock] = weights_[static_cast<size_t>(o) * taps + k];
    }
  }
}

// `src` and `dst` hold whole channel planes one after another, and `residual` has the layout of
// `dst`. `scratch` carries nothing from call to call; `post` is applied only along with a
// residual.
void DirectConvLayer::forward(const float* src, float* dst, std::vector<float>& scratch, const float* residual,
                              FusedActivation post) {
  if (residual && !canFuseResidual()) throw std::logic_error("direct convolution: no residual sum for dense windows");
  const int channels = channels_, h = h_, w = w_;
  Geometry g;
  g.hp = h + pt_ + pb_;
  g.ho = ho_;
  g.wo = wo_;
  const int wp = w + pl_ + pr_;
  // Without dilation a strided row is stored split by column phase, so every window tap reads
  // consecutive floats; otherwise rows stay whole and taps step by the stride.
  g.phases = dx_ == 1 && (groups_ == 1 || inPerGroup_ == 1) ? sx_ : 1;
  // Rounded up so that all phases are equally long: 11 padded columns in two phases give 6 floats
  // each, the twelfth being a zero beyond the padded width.
  g.phaseLen = static_cast<size_t>((wp + g.phases - 1) / g.phases);
  g.rowLen = g.phaseLen * g.phases;
  g.padPlane = g.rowLen * g.hp;
  const size_t inPlane = static_cast<size_t>(h) * w;
  // Sized before the workers start and before the pointer is taken, as a resize can move the data.
  // Old contents may remain, so the loop below writes every float of each plane, padding included.
  if (scratch.size() < g.padPlane * channels) scratch.resize(g.padPlane * channels);  // grows once
  float* padded = scratch.data();

  ParallelFor(channels, static_cast<size_t>(channels) * g.padPlane, [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c) {
      float* p = padded + g.padPlane * c;
      std::fill(p, p + static_cast<size_t>(pt_) * g.rowLen, 0.0f);
      for (int yy = 0; yy < h; ++yy) {
        float* row = p + static_cast<size_t>(pt_ + yy) * g.rowLen;
        const float* in = src + inPlane * c + static_cast<size_t>(yy) * w;
        if (g.phases == 1) {
          std::fill(row, row + pl_, 0.0f);
          std::memcpy(row + pl_, in, static_cast<size_t>(w) * sizeof(float));
          std::fill(row + pl_ + w, row + g.rowLen, 0.0f);
        } else {
          // Phase ph holds padded columns ph, ph + phases, ...: input column j * phases + ph - pl_.
          const int n = static_cast<int>(g.phaseLen), phases = g.phases;
          for (int ph = 0; ph < phases; ++ph) {
            float* d = row + static_cast<size_t>(ph) * g.phaseLen;
            // Input columns j0 .. j1-1 of this phase; both numerators are kept non-negative.
            const int j0 = std::min(n, std::max(0, (pl_ - ph + phases - 1) / phases));
            const int last = w - 1 + pl_ - ph;
            // A negative `last` means the phase starts past the final input column. Division
            // truncates toward zero, so -1 / 2 + 1 would give 1 and copy a column that does not
            // exist.
            const int j1 = last < 0 ? j0 : std::max(j0, std::min(n, last / phases + 1));
            std::fill(d, d + j0, 0.0f);
            const float* s = in + (j0 * phases + ph - pl_);
            if (phases == 2) kernels::GatherEveryOther(d + j0, s, static_cast<size_t>(j1 - j0));
            else for (int j = j0; j < j1; ++j, s += phases) d[j] = *s;
            std::fill(d + j1, d + n, 0.0f);
          }
        }
      }
      std::fill(p + static_cast<size_t>(pt_ + h) * g.rowLen, p + g.padPlane, 0.0f);
    }
  });

  if (groups_ == 1) forwardDense(padded, dst, g);
  else forwardGrouped(padded, dst, g, residual, post);
}

// Address of the float that window column `kx` reads for output column 0. For stride 2 in two
// phases, kx = 3 is phase 1, index 1; the next float is padded column 5, which is what output
// column 1 needs for the same tap.
const float* DirectConvLayer::tap(const float* padded, const Geometry& g, int channel, int row, int kx) const {
  const int col = kx * dx_;
  return padded + g.padPlane * channel + static_cast<size_t>(row) * g.rowLen +
         static_cast<size_t>(col % g.phases) * g.phaseLen + static_cast<size_t>(col / g.phases);
}

void DirectConvLayer::forwardGrouped(const float* padded, float* dst, const Geometry& g, const float* residual,
                                     FusedActivation post) {
  const size_t outPlane = static_cast<size_t>(g.ho) * g.wo;
  const float* weights = weights_.data();
  const float* bias = biasRaw_.data();
  const int outPerGroup = out_ / groups_;
  const bool rows = inPerGroup_ == 1 && dx_ == 1;  // one input plane per output, rows split by phase
  if (rows) {
    // Tap distances depend only on the layout, so those measured on channel 0, row 0 hold for
    // every plane and output row. `offsets_` is a member shared by the workers, so one object must
    // not run two such calls at once.
    offsets_.resize(static_cast<size_t>(kh_) * kw_);
    for (int ky = 0; ky < kh_; ++ky)
      for (int kx = 0; kx < kw_; ++kx)
        offsets_[static_cast<size_t>(ky) * kw_ + kx] = static_cast<size_t>(tap(padded, g, 0, ky * dy_, kx) - tap(padded, g, 0, 0, 0));
  }
  ParallelFor(out_, outPlane * out_ * kh_ * kw_ * inPerGroup_, [&](const cv::Range& r) {
    for (int co = r.start; co < r.end; ++co) {
      float* o = dst + outPlane * co;
      // With 4 input and 8 output channels each input feeds two outputs, so output 5 reads plane
      // 2.
      const int firstIn = (co / outPerGroup) * inPerGroup_;
      if (rows) {
        const float* wk = weights + static_cast<size_t>(co) * kh_ * kw_;
        for (int yy = 0; yy < g.ho; ++yy)
          kernels::WindowRow(o + static_cast<size_t>(yy) * g.wo, g.wo, tap(padded, g, firstIn, yy * sy_, 0), offsets_.data(), wk,
                             kh_ * kw_, bias[co]);
      } else {
        // `ConvPlane` adds to what is there, so the plane starts at the bias; `WindowRow` puts the
        // bias in itself.
        std::fill(o, o + outPlane, bias[co]);
        for (int k = 0; k < inPerGroup_; ++k) {
          const float* wk = weights + (static_cast<size_t>(co) * inPerGroup_ + k) * kh_ * kw_;
          kernels::ConvPlane(o, g.ho, g.wo, tap(padded, g, firstIn + k, 0, 0), g.rowLen, wk, kh_, kw_, sy_, sx_, dy_, dx_);
        }
      }
      activation_.apply(o, outPlane, outPlane, co, co + 1);
      // `AddInPlace` takes `__restrict` pointers, so `residual` must not overlap `dst`.
      if (residual) {
        kernels::AddInPlace(o, residual + outPlane * co, outPlane);
        post.apply(o, outPlane, outPlane, co, co + 1);
      }
    }
  });
}

// Runs the convolution as a pointwise one whose input channels are the window taps. Workers take
// bands of output rows and write separate rows of each plane, so they need no locking.
void DirectConvLayer::forwardDense(const float* padded, float* dst, const Geometry& g) {
  using kernels::kPointwiseBlock;
  using kernels::kPointwiseTile;
  constexpr int kBandRows = 8;  // keeps a band's unrolled windows within the second-level cache
  const int ho = g.ho, wo = g.wo;
  const size_t outPlane = static_cast<size_t>(ho) * wo;
  const int taps = inPerGroup_ * kh_ * kw_;
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  const int bands = (ho + kBandRows - 1) / kBandRows;
  const int step = sx_ / g.phases;  // 1 when rows are split by phase
  ParallelFor(bands, outPlane * out_ * taps, [&](const cv::Range& r) {
    thread_local std::vector<float> cols, tail;
    for (int band = r.start; band < r.end; ++band) {
      const int y0 = band * kBandRows, rows = std::min(kBandRows, ho - y0);
      const size_t n = static_cast<size_t>(rows) * wo;
      // A band's rows form one run of pixels, so a tile can span a row end. 13 columns by 8 rows
      // are 104 pixels: 7 tiles, a stride of 112 and a last tile of 8.
      const size_t tiles = (n + kPointwiseTile - 1) / kPointwiseTile, stride = tiles * kPointwiseTile;
      cols.resize(static_cast<size_t>(taps) * stride);
      // Unroll the windows: one row of `cols` per tap, one column per output pixel.
      for (int ci = 0; ci < inPerGroup_; ++ci)
        for (int ky = 0; ky < kh_; ++ky)
          for (int kx = 0; kx < kw_; ++kx) {
            float* c = cols.data() + static_cast<size_t>((ci * kh_ + ky) * kw_ + kx) * stride;
            for (int yy = 0; yy < rows; ++yy) {
              const float* src = tap(padded, g, ci, (y0 + yy) * sy_ + ky * dy_, kx);
              float* d = c + static_cast<size_t>(yy) * wo;
              if (step == 1) std::memcpy(d, src, static_cast<size_t>(wo) * sizeof(float));
              else for (int x = 0; x < wo; ++x) d[x] = src[x * step];
            }
            // The kernel loads sixteen floats per tap even for a short tile, and `cols` outlives
            // the band, so the remainder is zeroed rather than left with old values.
            std::fill(c + n, c + stride, 0.0f);
          }
      tail.resize(static_cast<size_t>(kPointwiseBlock) * kPointwiseTile);
      float* bandOut = dst + static_cast<size_t>(y0) * wo;
      // Tile by tile, every block of output channels, while the tile's windows are in cache.
      for (size_t t = 0; t < tiles; ++t) {
        const size_t p0 = t * kPointwiseTile, m = std::min<size_t>(kPointwiseTile, n - p0);
        for (int block = 0; block < blocksN; ++block) {
          const int co = block * kPointwiseBlock, outRows = std::min(kPointwiseBlock, out_ - co);
          const float* w = packed_.data() + static_cast<size_t>(block) * taps * kPointwiseBlock;
          float* o = bandOut + static_cast<size_t>(co) * outPlane;
          if (m == kPointwiseTile) {
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, o + p0, outPlane, outRows, {});
          } else {  // a short last tile must not write into the next band's rows
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, tail.data(), kPointwiseTile, outRows, {});
            for (int rr = 0; rr < outRows; ++rr)
              std::memcpy(o + rr * outPlane + p0, tail.data() + rr * kPointwiseTile, m * sizeof(float));
          }
        }
      }
      // The tiles ran with an empty epilogue; activation waits until all channels of the band are
      // written, then covers `n` values in each plane.
      activation_.apply(bandOut, n, outPlane, 0, out_);
    }
  });
}
}  // namespace vmo::ml
