// DepthProcessMantis: the depth process of the Mantis camera family.
#pragma once

#include "depth/DepthPreprocessMantis.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessMantis final : public DepthProcessFamily<DepthFamily::Mantis, DepthPreprocessMantis> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
