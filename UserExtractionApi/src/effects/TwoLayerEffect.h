// Two layers: the person over a background image, under a foreground layer with its own alpha.
#pragma once

#include "effects/VmoEffect.h"

class TwoLayerEffect : public VmoEffect {
public:
  // The background as 8-bit BGR, the layer unchanged; null unless both load, are not empty and the
  // layer is 8-bit with four channels.
  static std::unique_ptr<TwoLayerEffect> Create(const char* backgroundPath, const char* layerPath);
  TwoLayerEffect(cv::Mat background, cv::Mat layer) : background_(std::move(background)), layer_(std::move(layer)) {}

  // Neither image is scaled: a picture of another size than both images is refused with -3.
  int apply(const vmo::Frame& frame, cv::Mat picture) override;

private:
  cv::Mat background_;
  cv::Mat layer_;
};
