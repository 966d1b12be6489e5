// DepthProcessPgRs: the depth process of the PgRs camera family.
#pragma once

#include "depth/DepthPreprocessPgRs.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessPgRs final : public DepthProcessFamily<DepthFamily::PgRs, DepthPreprocessPgRs> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
