// Test support: the set-up record and parameters a depth or head stage is built with.
#pragma once

#include <cstdint>
#include <list>

#include "head/HeadBoxRecord.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

class UserTrack;

namespace depth_test {

// One camera whose colour and depth images share the size and the focal length f (fx = fy).
vmo::SetupInfo StageSetup(int width, int height, float f);
// The common depth defaults with `overrides` applied over them.
ParamMap StageParams(const ParamMap& overrides = {});
// A head-box record with the given bounds (bottom and right exclusive), a plausible head depth
// range (1100..1300 mm) and a pixel count of 100 at a mean depth of 1200 mm.
HeadBoxRecord HeadBox(int32_t top, int32_t bottom, int32_t left, int32_t right);
// Appends a track with id `id` and blob `body`, active and no longer new, as a tracker leaves it
// after its first frame.
UserTrack& AppendTrack(const vmo::SetupInfo& setup, const ParamMap& params, std::list<UserTrack>& tracks,
                       int32_t id, const blob& body);

}  // namespace depth_test
