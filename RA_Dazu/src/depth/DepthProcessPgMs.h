// DepthProcessPgMs: the depth process of the PgMs camera family.
#pragma once

#include "depth/DepthPreprocessPgMs.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessPgMs final : public DepthProcessFamily<DepthFamily::PgMs, DepthPreprocessPgMs> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
