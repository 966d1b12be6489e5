// KinectConfig: the legacy engine's tuning record, the plain defaults with the long-range depth
// camera's overrides.
#pragma once

#include "ue/UE_Config.h"

struct KinectConfig : UE_Config {
  KinectConfig();
};
