// Green mask: the background turns green with a fifth of its picture showing through.
#pragma once

#include "effects/VmoEffect.h"

class GreenMaskEffect : public VmoEffect {
public:
  int apply(const vmo::Frame& frame, cv::Mat picture) override;
};
