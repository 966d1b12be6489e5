// Colour aura: colour-map rings around the person that move outward from frame to frame.
#pragma once

#include <cstdint>

#include "effects/DistanceTransform.h"
#include "effects/VmoEffect.h"

class ColorAuraEffect : public VmoEffect {
public:
  ColorAuraEffect();
  int apply(const vmo::Frame& frame, cv::Mat picture) override;
  uint16_t phase() const { return phase_; }

private:
  uint16_t phase_ = 0;
  DistanceTransform transform_;
  cv::Mat distance_;  // reused between frames of one size
  cv::Mat mask_;
  cv::Mat wave_;
  cv::Mat colours_;
  cv::Mat jet_;  // the JET colour map's 256 entries, made once
};
