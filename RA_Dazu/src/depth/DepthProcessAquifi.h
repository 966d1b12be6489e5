// DepthProcessAquifi: the depth process of the Aquifi stereo camera family.
#pragma once

#include "depth/DepthPreprocessAquifi.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessAquifi final : public DepthProcessFamily<DepthFamily::Aquifi, DepthPreprocessAquifi> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
