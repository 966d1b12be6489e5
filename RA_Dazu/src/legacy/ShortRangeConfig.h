// ShortRangeConfig: a tuning record for near depths (clipped at 2500 mm) with the infrared-based
// confidence filter; the plain defaults with its overrides.
#pragma once

#include "ue/UE_Config.h"

struct ShortRangeConfig : UE_Config {
  ShortRangeConfig();
};
