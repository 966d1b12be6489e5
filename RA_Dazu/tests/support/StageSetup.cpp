// Test support: set-up record and parameters of a stage.
#include "StageSetup.h"

#include "depth/DepthProcess.h"
#include "depth/UserTrack.h"

namespace depth_test {

// Colour and depth share size and optics, so their pixels coincide. The cast before halving keeps
// the fraction: width 321 gives centre 160.5.
vmo::SetupInfo StageSetup(int width, int height, float f) {
  vmo::SetupInfo s;
  s.depthWidth = s.colorWidth = width;
  s.depthHeight = s.colorHeight = height;
  s.colorFx = s.colorFy = s.depthFx = s.depthFy = f;
  s.colorCx = s.depthCx = static_cast<float>(width) / 2;
  s.colorCy = s.depthCy = static_cast<float>(height) / 2;
  return s;
}

ParamMap StageParams(const ParamMap& overrides) {
  ParamMap p = DepthProcess::CreateDepthParams();
  // An override replaces a default or adds a new key; unknown keys are not rejected.
  for (const auto& [key, value] : overrides) p[key] = value;
  return p;
}

HeadBoxRecord HeadBox(int32_t top, int32_t bottom, int32_t left, int32_t right) {
  HeadBoxRecord r;
  r.box.top = top;
  r.box.bottom = bottom;
  r.box.left = left;
  r.box.right = right;
  r.box.area = 100;
  r.box.minDepth = 1100;
  r.box.maxDepth = 1300;
  // Gives a mean depth of 1200, midway between the limits; the area is fixed and does not follow
  // from the corners.
  r.depthSum = r.box.area * 1200;
  return r;
}

// Marks the track active and no longer new, as if already followed. The reference stays valid
// while further tracks are appended, because list elements do not move.
UserTrack& AppendTrack(const vmo::SetupInfo& setup, const ParamMap& params, std::list<UserTrack>& tracks,
                       int32_t id, const blob& body) {
  UserTrack& track = AppendUserTrack(setup, params, tracks);
  track.id = id;
  track.blob = body;
  track.active = true;
  track.is_new = false;
  return track;
}

}  // namespace depth_test
