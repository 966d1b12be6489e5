// DepthProcessSk: the depth process of the Sk camera family.
#pragma once

#include "depth/DepthPreprocessSk.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessSk final : public DepthProcessFamily<DepthFamily::Sk, DepthPreprocessSk> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
