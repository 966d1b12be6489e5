// Direct convolution: the input planes are padded once (strided rows split by column phase), then
// grouped windows run row by row in registers and dense windows as a product over unrolled windows.
#include "engine/direct_conv_layer.h"

#include <algorithm>
#include <cstring>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

DirectConvLayer::DirectConvLayer(const cv::dnn::LayerParams& params)
    : Layer(params),
      kh_(params.get<int>("kernel_h")),
      kw_(params.get<int>("kernel_w")),
      sy_(params.get<int>("stride_h", 1)),
      sx_(params.get<int>("stride_w", 1)),
      dy_(params.get<int>("dilation_h", 1)),
      dx_(params.get<int>("dilation_w", 1)),
      pt_(params.get<int>("pad_t", 0)),
      pb_(params.get<int>("pad_b", 0)),
      pl_(params.get<int>("pad_l", 0)),
      pr_(params.get<int>("pad_r", 0)),
      groups_(params.get<int>("group", 1)) {
  CV_Assert(blobs.size() == 2 && blobs[0].dims == 4 && blobs[0].size[2] == kh_ && blobs[0].size[3] == kw_);
  CV_Assert(kh_ > 0 && kw_ > 0 && sy_ > 0 && sx_ > 0 && dy_ > 0 && dx_ > 0 && groups_ > 0);
  CV_Assert(pt_ >= 0 && pb_ >= 0 && pl_ >= 0 && pr_ >= 0);
  out_ = blobs[0].size[0];
  inPerGroup_ = blobs[0].size[1];
  CV_Assert(out_ % groups_ == 0 && static_cast<int>(blobs[1].total()) == out_);
  if (groups_ == 1) {
    const int taps = inPerGroup_ * kh_ * kw_;
    const int blocksN = (out_ + kernels::kPointwiseBlock - 1) / kernels::kPointwiseBlock;
    packed_.assign(static_cast<size_t>(blocksN) * taps * kernels::kPointwiseBlock, 0.0f);
    bias_.assign(static_cast<size_t>(blocksN) * kernels::kPointwiseBlock, 0.0f);
    const float* w = blobs[0].ptr<float>();
    for (int o = 0; o < out_; ++o) {
      bias_[static_cast<size_t>(o)] = blobs[1].ptr<float>()[o];
      for (int k = 0; k < taps; ++k)
        packed_[(static_cast<size_t>(o / kernels::kPointwiseBlock) * taps + k) * kernels::kPointwiseBlock +
                o % kernels::kPointwiseBlock] = w[static_cast<size_t>(o) * taps + k];
    }
  }
}

cv::Ptr<cv::dnn::Layer> DirectConvLayer::create(cv::dnn::LayerParams& params) { return cv::makePtr<DirectConvLayer>(params); }

bool DirectConvLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                      std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][0] == 1 && inputs[0][1] == inPerGroup_ * groups_);
  const int h = inputs[0][2] + pt_ + pb_ - ((kh_ - 1) * dy_ + 1);
  const int w = inputs[0][3] + pl_ + pr_ - ((kw_ - 1) * dx_ + 1);
  CV_Assert(h >= 0 && w >= 0);
  outputs.assign(1, cv::dnn::MatShape{1, out_, h / sy_ + 1, w / sx_ + 1});
  return false;
}

bool DirectConvLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
  return activation_.set(layer);
}

void DirectConvLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr, cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat& x = inputs[0];
  cv::Mat& y = outputs[0];
  CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
  const int channels = x.size[1], h = x.size[2], w = x.size[3];
  Geometry g;
  g.hp = h + pt_ + pb_;
  g.ho = y.size[2];
  g.wo = y.size[3];
  const int wp = w + pl_ + pr_;
  // Without dilation a strided row is stored split by column phase, so every window tap reads
  // consecutive floats; otherwise rows stay whole and taps step by the stride.
  g.phases = dx_ == 1 && (groups_ == 1 || inPerGroup_ == 1) ? sx_ : 1;
  g.phaseLen = static_cast<size_t>((wp + g.phases - 1) / g.phases);
  g.rowLen = g.phaseLen * g.phases;
  g.padPlane = g.rowLen * g.hp;
  const size_t inPlane = static_cast<size_t>(h) * w;
  padded_.resize(g.padPlane * channels);  // grows once; later frames reuse it
  const float* src = x.ptr<float>();
  float* dst = y.ptr<float>();

  ParallelFor(channels, static_cast<size_t>(channels) * g.padPlane, [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c) {
      float* p = padded_.data() + g.padPlane * c;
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

  if (groups_ == 1) forwardDense(dst, g);
  else forwardGrouped(dst, g);
}

const float* DirectConvLayer::tap(const Geometry& g, int channel, int row, int kx) const {
  const int col = kx * dx_;
  return padded_.data() + g.padPlane * channel + static_cast<size_t>(row) * g.rowLen +
         static_cast<size_t>(col % g.phases) * g.phaseLen + static_cast<size_t>(col / g.phases);
}

void DirectConvLayer::forwardGrouped(float* dst, const Geometry& g) {
  const size_t outPlane = static_cast<size_t>(g.ho) * g.wo;
  const float* weights = blobs[0].ptr<float>();
  const float* bias = blobs[1].ptr<float>();
  const int outPerGroup = out_ / groups_;
  const bool rows = inPerGroup_ == 1 && dx_ == 1;  // one input plane per output, rows split by phase
  if (rows) {
    offsets_.resize(static_cast<size_t>(kh_) * kw_);
    for (int ky = 0; ky < kh_; ++ky)
      for (int kx = 0; kx < kw_; ++kx)
        offsets_[static_cast<size_t>(ky) * kw_ + kx] = static_cast<size_t>(tap(g, 0, ky * dy_, kx) - tap(g, 0, 0, 0));
  }
  ParallelFor(out_, outPlane * out_ * kh_ * kw_ * inPerGroup_, [&](const cv::Range& r) {
    for (int co = r.start; co < r.end; ++co) {
      float* o = dst + outPlane * co;
      const int firstIn = (co / outPerGroup) * inPerGroup_;
      if (rows) {
        const float* wk = weights + static_cast<size_t>(co) * kh_ * kw_;
        for (int yy = 0; yy < g.ho; ++yy)
          kernels::WindowRow(o + static_cast<size_t>(yy) * g.wo, g.wo, tap(g, firstIn, yy * sy_, 0), offsets_.data(), wk,
                             kh_ * kw_, bias[co]);
      } else {
        std::fill(o, o + outPlane, bias[co]);
        for (int k = 0; k < inPerGroup_; ++k) {
          const float* wk = weights + (static_cast<size_t>(co) * inPerGroup_ + k) * kh_ * kw_;
          kernels::ConvPlane(o, g.ho, g.wo, tap(g, firstIn + k, 0, 0), g.rowLen, wk, kh_, kw_, sy_, sx_, dy_, dx_);
        }
      }
      activation_.apply(o, outPlane, outPlane, co, co + 1);
    }
  });
}

void DirectConvLayer::forwardDense(float* dst, const Geometry& g) {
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
      const size_t tiles = (n + kPointwiseTile - 1) / kPointwiseTile, stride = tiles * kPointwiseTile;
      cols.resize(static_cast<size_t>(taps) * stride);
      // Unroll the windows: one row of `cols` per tap, one column per output pixel.
      for (int ci = 0; ci < inPerGroup_; ++ci)
        for (int ky = 0; ky < kh_; ++ky)
          for (int kx = 0; kx < kw_; ++kx) {
            float* c = cols.data() + static_cast<size_t>((ci * kh_ + ky) * kw_ + kx) * stride;
            for (int yy = 0; yy < rows; ++yy) {
              const float* src = tap(g, ci, (y0 + yy) * sy_ + ky * dy_, kx);
              float* d = c + static_cast<size_t>(yy) * wo;
              if (step == 1) std::memcpy(d, src, static_cast<size_t>(wo) * sizeof(float));
              else for (int x = 0; x < wo; ++x) d[x] = src[x * step];
            }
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
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, o + p0, outPlane, outRows);
          } else {  // a short last tile must not write into the next band's rows
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, tail.data(), kPointwiseTile, outRows);
            for (int rr = 0; rr < outRows; ++rr)
              std::memcpy(o + rr * outPlane + p0, tail.data() + rr * kPointwiseTile, m * sizeof(float));
          }
        }
      }
      activation_.apply(bandOut, n, outPlane, 0, out_);
    }
  });
}
}  // namespace vmo::ml
