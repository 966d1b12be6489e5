// vmo::SetupInfo: the camera set-up record handed to engines and stages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ue/ParamMap.h"

namespace vmo {

// Weight modules to create by name, each with its parameters.
using ModuleList = std::vector<std::pair<std::string, ParamMap>>;

struct SetupInfo {
  int32_t colorWidth = 0;
  int32_t colorHeight = 0;
  float colorFx = 0.0f;
  float colorFy = 0.0f;
  float colorCx = 0.0f;
  float colorCy = 0.0f;
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
  float depthFx = 0.0f;
  float depthFy = 0.0f;
  float depthCx = 0.0f;
  float depthCy = 0.0f;
  float baseline = 0.0f;
  ModuleList nodeModules;  // empty: the engine's own default set
  ModuleList edgeModules;
};

}  // namespace vmo
