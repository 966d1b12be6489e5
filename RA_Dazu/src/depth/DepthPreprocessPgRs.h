// DepthPreprocessPgRs: the PgRs family, which prepares depth exactly as the Ds415 family does.
#pragma once

#include "depth/DepthPreprocessDs415.h"

class DepthPreprocessPgRs : public DepthPreprocessDs415 {
 public:
  DepthPreprocessPgRs(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessPgRs() override;
};
