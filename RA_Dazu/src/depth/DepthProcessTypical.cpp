// DepthProcessTypical: configuration from the common defaults.
#include "depth/DepthProcessTypical.h"

// Lays the caller's overrides over the common depth defaults by calling DepthProcess::Init, which
// creates the stages once the base part exists.
DepthProcessTypical::DepthProcessTypical(const vmo::SetupInfo& setup, const ParamMap* overrides)
    : DepthProcess(setup) {
  ParamMap params = CreateCameraParams();
  DepthProcess::Init(setup, overrides, params);
}

DepthProcessTypical::~DepthProcessTypical() = default;

ParamMap DepthProcessTypical::CreateCameraParams() { return DepthProcess::CreateDepthParams(); }
