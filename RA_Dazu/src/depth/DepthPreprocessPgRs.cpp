// DepthPreprocessPgRs: the Ds415 steps under the PgRs family's name.
#include "depth/DepthPreprocessPgRs.h"

DepthPreprocessPgRs::DepthPreprocessPgRs(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocessDs415(setup, params) {}

DepthPreprocessPgRs::~DepthPreprocessPgRs() = default;
