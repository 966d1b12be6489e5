// DepthPreprocessSynthetic: the Synthetic family, which prepares depth exactly as the Ds415 family does.
#pragma once

#include "depth/DepthPreprocessDs415.h"

class DepthPreprocessSynthetic : public DepthPreprocessDs415 {
 public:
  DepthPreprocessSynthetic(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessSynthetic() override;
};
