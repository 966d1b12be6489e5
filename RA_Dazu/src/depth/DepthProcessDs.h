// DepthProcessDs: the depth process of the Ds camera family.
#pragma once

#include "depth/DepthPreprocessDS.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessDs final : public DepthProcessFamily<DepthFamily::Ds, DepthPreprocessDS> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
