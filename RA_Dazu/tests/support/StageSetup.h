// Test support: the set-up record and parameters a depth or head stage is built with.
#pragma once

#include <cstdint>
#include <list>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

class UserTrack;

namespace depth_test {

// One camera whose colour and depth images share the size and the focal length f (fx = fy).
vmo::SetupInfo StageSetup(int width, int height, float f);
// The common depth defaults with `overrides` applied over them.
ParamMap StageParams(const ParamMap& overrides = {});
// Appends a track with id `id` and blob `body`, active and no longer new, as a tracker leaves it
// after its first frame.
UserTrack& AppendTrack(const vmo::SetupInfo& setup, const ParamMap& params, std::list<UserTrack>& tracks,
                       int32_t id, const blob& body);

}  // namespace depth_test
