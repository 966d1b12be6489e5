// DepthProcessIVCam15: the depth process of the IVCam15 camera family.
#pragma once

#include "depth/DepthPreprocessIVCam15.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessIVCam15 final : public DepthProcessFamily<DepthFamily::IVCam15, DepthPreprocessIVCam15> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
