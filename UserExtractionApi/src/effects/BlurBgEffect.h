// Blurred background: a box filter then a Gaussian over the colour, the person kept sharp.
#pragma once

#include "effects/VmoEffect.h"

#include <memory>

namespace vmo::effects {
class BlurComposer;
}

class BlurBgEffect : public VmoEffect {
public:
  // A negative kernel size is derived from the first picture: width x widthRatio, made odd.
  BlurBgEffect(int kernelSize, double sigmaX, double sigmaY, float widthRatio);
  ~BlurBgEffect() override;
  int apply(const vmo::Frame& frame, cv::Mat picture) override;

  int kernelSize() const { return kernelSize_; }
  // The two stage sizes for a kernel size: box then Gaussian, both odd and at least 1.
  static int BoxSize(int kernelSize);
  static int GaussianSize(int kernelSize);
  // The size derived for a negative kernel size and a picture width.
  static int DerivedKernelSize(int width, double widthRatio);

private:
  cv::Mat blurred_;
  double widthRatio_;
  int kernelSize_;
  double sigmaX_;
  double sigmaY_;
  cv::Mat boxed_;
  // The single-pass form of the same filters, made on the first apply once the kernel size is fixed;
  // null when it cannot reproduce them (the two library filters run instead).
  std::unique_ptr<vmo::effects::BlurComposer> composer_;
  bool composerTried_ = false;
};
