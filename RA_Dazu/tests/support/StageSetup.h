// Test support: the set-up record and parameters a depth or head stage is built with.
#pragma once

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

namespace depth_test {

// One camera whose colour and depth images share the size and the focal length f (fx = fy).
vmo::SetupInfo StageSetup(int width, int height, float f);
// The common depth defaults with `overrides` applied over them.
ParamMap StageParams(const ParamMap& overrides = {});

}  // namespace depth_test
