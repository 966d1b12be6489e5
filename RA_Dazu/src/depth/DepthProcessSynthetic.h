// DepthProcessSynthetic: the depth process of the Synthetic camera family.
#pragma once

#include "depth/DepthPreprocessSynthetic.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessSynthetic final : public DepthProcessFamily<DepthFamily::Synthetic, DepthPreprocessSynthetic> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
