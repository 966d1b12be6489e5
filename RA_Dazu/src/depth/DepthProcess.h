// DepthProcess: the depth-camera region process, configured from the common depth defaults,
// its camera family's table and the engine's overrides, in that order.
#pragma once

#include "depth/RegionProcess.h"
#include "ue/ParamMap.h"

class DepthProcess : public RegionProcess {
 public:
  // The complete default configuration of a depth process.
  static ParamMap CreateDepthParams();
};
