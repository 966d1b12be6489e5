// DepthPreprocessPrimesense: the Primesense family: the Mantis steps, except that the depth plane
// is always halved (at equal sizes only the top-left quarter receives depth).
#pragma once

#include "depth/DepthPreprocessMantis.h"

class DepthPreprocessPrimesense : public DepthPreprocessMantis {
 public:
  DepthPreprocessPrimesense(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessPrimesense() override;
};
