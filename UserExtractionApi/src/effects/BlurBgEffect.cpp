// Blurred background: half-size box filter and half-size Gaussian (both odd), composed without blending.
#include "effects/BlurBgEffect.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "effects/BlurComposer.h"
#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"

BlurBgEffect::BlurBgEffect(int kernelSize, double sigmaX, double sigmaY, float widthRatio)
    : widthRatio_(widthRatio), kernelSize_(kernelSize), sigmaX_(sigmaX), sigmaY_(sigmaY) {}

BlurBgEffect::~BlurBgEffect() = default;

int BlurBgEffect::DerivedKernelSize(int width, double widthRatio) {
  double k = std::trunc(static_cast<double>(width) * widthRatio);
  // A ratio far outside any sensible range must not overflow the conversion.
  constexpr double kLimit = std::numeric_limits<int>::max() - 1;
  if (!(k >= -kLimit)) k = std::isnan(k) ? 0.0 : -kLimit;
  if (k > kLimit) k = kLimit;
  int size = static_cast<int>(k);
  if (size % 2 == 0) ++size;
  return size;
}

// h = (k + 1) / 2; the box takes h made odd upward, the Gaussian h made odd downward. Sizes below 1
// (a kernel size of 0 or below) would be refused by the image library: they become 1, no blur.
int BlurBgEffect::BoxSize(int kernelSize) {
  const int h = static_cast<int>((static_cast<long long>(kernelSize) + 1) / 2);
  const int box = h % 2 != 0 ? h : h + 1;
  return box < 1 ? 1 : box;
}

int BlurBgEffect::GaussianSize(int kernelSize) {
  const int h = static_cast<int>((static_cast<long long>(kernelSize) + 1) / 2);
  const int gauss = h % 2 != 0 ? h : h - 1;
  return gauss < 1 ? 1 : gauss;
}

int BlurBgEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  if (kernelSize_ < 0) kernelSize_ = DerivedKernelSize(picture.cols, widthRatio_);
  const int box = BoxSize(kernelSize_);
  const int gauss = GaussianSize(kernelSize_);
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  if (!composerTried_) {
    composerTried_ = true;
    composer_ = std::make_unique<vmo::effects::BlurComposer>(box, gauss, sigmaX_, sigmaY_);
    if (!composer_->usable()) composer_.reset();
  }
  if (composer_ && composer_->fits(picture.cols, picture.rows)) {
    composer_->compose(color, alpha, picture);
    return 0;
  }
  cv::boxFilter(color, boxed_, -1, cv::Size(box, box), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(boxed_, blurred_, cv::Size(gauss, gauss), sigmaX_, sigmaY_, cv::BORDER_REFLECT_101);

  const int channels = picture.channels();
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const uint8_t* b = blurred_.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, b += 3, o += channels) {
      const uint8_t* src = a[col] != 0 ? c : b;
      o[0] = src[0];
      o[1] = src[1];
      o[2] = src[2];
      // The person carries its alpha, the background is opaque.
      if (channels == 4) o[3] = a[col] != 0 ? a[col] : 255;
    }
  });
  return 0;
}
