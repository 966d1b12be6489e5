// DepthProcessDs5: the depth process of the Ds5 camera family.
#pragma once

#include "depth/DepthPreprocessDs5.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessDs5 final : public DepthProcessFamily<DepthFamily::Ds5, DepthPreprocessDs5> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
