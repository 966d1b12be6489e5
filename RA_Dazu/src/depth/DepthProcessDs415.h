// DepthProcessDs415: the depth process of the Ds415 camera family.
#pragma once

#include "depth/DepthPreprocessDs415.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessDs415 final : public DepthProcessFamily<DepthFamily::Ds415, DepthPreprocessDs415> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
