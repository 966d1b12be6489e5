// Direct convolution: the input planes are padded once, then each output plane accumulates its
// window taps row by row (vectorised along the row), one output channel per task.
#include "engine/direct_conv_layer.h"

#include <algorithm>
#include <cstring>

#include "engine/conv_kernels.h"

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
  const int hp = h + pt_ + pb_, wp = w + pl_ + pr_;
  const int ho = y.size[2], wo = y.size[3];
  const size_t inPlane = static_cast<size_t>(h) * w, padPlane = static_cast<size_t>(hp) * wp;
  padded_.resize(padPlane * channels);  // grows once; later frames reuse it
  const float* src = x.ptr<float>();
  float* dst = y.ptr<float>();
  const int threads = cv::getNumThreads();

  cv::parallel_for_(cv::Range(0, channels), [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c) {
      float* p = padded_.data() + padPlane * c;
      std::fill(p, p + static_cast<size_t>(pt_) * wp, 0.0f);
      for (int yy = 0; yy < h; ++yy) {
        float* row = p + static_cast<size_t>(pt_ + yy) * wp;
        std::fill(row, row + pl_, 0.0f);
        std::memcpy(row + pl_, src + inPlane * c + static_cast<size_t>(yy) * w, static_cast<size_t>(w) * sizeof(float));
        std::fill(row + pl_ + w, row + wp, 0.0f);
      }
      std::fill(p + static_cast<size_t>(pt_ + h) * wp, p + padPlane, 0.0f);
    }
  }, std::min(channels, threads * 2));

  if (groups_ == 1) forwardDense(dst, ho, wo, wp, padPlane);
  else forwardGrouped(dst, ho, wo, wp, padPlane);
}

void DirectConvLayer::forwardGrouped(float* dst, int ho, int wo, int wp, size_t padPlane) {
  const size_t outPlane = static_cast<size_t>(ho) * wo;
  const float* weights = blobs[0].ptr<float>();
  const float* bias = blobs[1].ptr<float>();
  const int outPerGroup = out_ / groups_;
  cv::parallel_for_(cv::Range(0, out_), [&](const cv::Range& r) {
    for (int co = r.start; co < r.end; ++co) {
      float* o = dst + outPlane * co;
      std::fill(o, o + outPlane, bias[co]);
      const int firstIn = (co / outPerGroup) * inPerGroup_;
      for (int k = 0; k < inPerGroup_; ++k) {
        const float* wk = weights + (static_cast<size_t>(co) * inPerGroup_ + k) * kh_ * kw_;
        kernels::ConvPlane(o, ho, wo, padded_.data() + padPlane * (firstIn + k), wp, wk, kh_, kw_, sy_, sx_, dy_, dx_);
      }
      activation_.apply(o, outPlane, outPlane, co, co + 1);
    }
  }, std::min(out_, cv::getNumThreads() * 2));
}

void DirectConvLayer::forwardDense(float* dst, int ho, int wo, int wp, size_t padPlane) {
  using kernels::kPointwiseBlock;
  using kernels::kPointwiseTile;
  constexpr int kBandRows = 8;  // keeps a band's unrolled windows within the second-level cache
  const size_t outPlane = static_cast<size_t>(ho) * wo;
  const int taps = inPerGroup_ * kh_ * kw_;
  const int blocksN = (out_ + kPointwiseBlock - 1) / kPointwiseBlock;
  const int bands = (ho + kBandRows - 1) / kBandRows;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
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
              const float* src = padded_.data() + padPlane * ci + static_cast<size_t>((y0 + yy) * sy_ + ky * dy_) * wp + kx * dx_;
              float* d = c + static_cast<size_t>(yy) * wo;
              for (int x = 0; x < wo; ++x) d[x] = src[x * sx_];
            }
            std::fill(c + n, c + stride, 0.0f);
          }
      tail.resize(static_cast<size_t>(kPointwiseBlock) * kPointwiseTile);
      for (int block = 0; block < blocksN; ++block) {
        const int co = block * kPointwiseBlock, outRows = std::min(kPointwiseBlock, out_ - co);
        const float* w = packed_.data() + static_cast<size_t>(block) * taps * kPointwiseBlock;
        float* o = dst + static_cast<size_t>(co) * outPlane + static_cast<size_t>(y0) * wo;
        for (size_t t = 0; t < tiles; ++t) {
          const size_t p0 = t * kPointwiseTile, m = std::min<size_t>(kPointwiseTile, n - p0);
          if (m == kPointwiseTile) {
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, o + p0, outPlane, outRows);
          } else {  // a short last tile must not write into the next band's rows
            kernels::PointwiseTile(cols.data() + p0, stride, taps, w, bias_.data() + co, tail.data(), kPointwiseTile, outRows);
            for (int rr = 0; rr < outRows; ++rr)
              std::memcpy(o + rr * outPlane + p0, tail.data() + rr * kPointwiseTile, m * sizeof(float));
          }
        }
        activation_.apply(o, n, outPlane, co, co + outRows);
      }
    }
  }, std::min(bands, cv::getNumThreads() * 2));
}
}  // namespace vmo::ml
