// DepthPreprocessSynthetic: the Ds415 steps under the Synthetic family's name.
#include "depth/DepthPreprocessSynthetic.h"

DepthPreprocessSynthetic::DepthPreprocessSynthetic(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocessDs415(setup, params) {}

DepthPreprocessSynthetic::~DepthPreprocessSynthetic() = default;
