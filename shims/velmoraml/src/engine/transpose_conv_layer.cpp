// Transposed convolution gathered per output row: for every kernel row landing on it, each kernel
// column's weighted input row is summed over the input channels, then spread with the stride.
#include "engine/transpose_conv_layer.h"

#include <algorithm>

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

TransposeConvLayer::TransposeConvLayer(const cv::dnn::LayerParams& params)
    : Layer(params),
      kh_(params.get<int>("kernel_h")),
      kw_(params.get<int>("kernel_w")),
      sy_(params.get<int>("stride_h", 1)),
      sx_(params.get<int>("stride_w", 1)),
      pt_(params.get<int>("pad_t", 0)),
      pl_(params.get<int>("pad_l", 0)),
      outH_(params.get<int>("out_h")),
      outW_(params.get<int>("out_w")) {
  CV_Assert(blobs.size() == 2 && blobs[0].dims == 4 && blobs[0].size[2] == kh_ && blobs[0].size[3] == kw_);
  CV_Assert(kh_ > 0 && kw_ > 0 && sy_ > 0 && sx_ > 0 && pt_ >= 0 && pl_ >= 0 && outH_ > 0 && outW_ > 0);
  in_ = blobs[0].size[0];
  out_ = blobs[0].size[1];
  CV_Assert(static_cast<int>(blobs[1].total()) == out_);
  weights_.resize(blobs[0].total());
  const float* w = blobs[0].ptr<float>();
  for (int i = 0; i < in_; ++i)
    for (int o = 0; o < out_; ++o)
      for (int k = 0; k < kh_ * kw_; ++k)
        weights_[(static_cast<size_t>(o) * kh_ * kw_ + k) * in_ + i] = w[(static_cast<size_t>(i) * out_ + o) * kh_ * kw_ + k];
}

cv::Ptr<cv::dnn::Layer> TransposeConvLayer::create(cv::dnn::LayerParams& params) {
  return cv::makePtr<TransposeConvLayer>(params);
}

bool TransposeConvLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                         std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][0] == 1 && inputs[0][1] == in_);
  outputs.assign(1, cv::dnn::MatShape{1, out_, outH_, outW_});
  return false;
}

bool TransposeConvLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) { return activation_.set(layer); }

void TransposeConvLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                                 cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat& x = inputs[0];
  cv::Mat& y = outputs[0];
  CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
  const int hi = x.size[2], wi = x.size[3];
  const size_t inPlane = static_cast<size_t>(hi) * wi, outPlane = static_cast<size_t>(outH_) * outW_;
  const float* src = x.ptr<float>();
  float* dst = y.ptr<float>();
  const float* bias = blobs[1].ptr<float>();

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
