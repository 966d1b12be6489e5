// Black and white: the background turns grey with film-like noise and keeps a fifth of its colour.
#pragma once

#include <opencv2/core.hpp>

#include "effects/VmoEffect.h"

class BlackAndWhiteEffect : public VmoEffect {
public:
  int apply(const vmo::Frame& frame, cv::Mat picture) override;

private:
  cv::RNG noise_{4294967295u};
  cv::Mat noiseField_;  // this frame's draws, reused between frames
};
