// DepthProcessMora: the depth process of the Mora camera family.
#pragma once

#include "depth/DepthPreprocessMora.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessMora final : public DepthProcessFamily<DepthFamily::Mora, DepthPreprocessMora> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
