// DepthProcessTypical: the depth process of cameras without a family of their own: the common
// defaults unchanged and the base pre-processor.
#pragma once

#include "depth/DepthProcess.h"

class DepthProcessTypical : public DepthProcess {
 public:
  // `overrides` (may be null) are laid over the defaults. Throws what DepthProcess::Init throws.
  DepthProcessTypical(const vmo::SetupInfo& setup, const ParamMap* overrides);
  ~DepthProcessTypical() override;

  static ParamMap CreateCameraParams();
};
