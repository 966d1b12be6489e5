// DepthPreprocessPrimesense: the Mantis steps with the reduction at every size.
#include "depth/DepthPreprocessPrimesense.h"

DepthPreprocessPrimesense::DepthPreprocessPrimesense(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocessMantis(setup, params, false) {}

DepthPreprocessPrimesense::~DepthPreprocessPrimesense() = default;
