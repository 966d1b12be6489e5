// RegionProcess: the region-processing base of the depth engines, with its parameter layering.
#pragma once

#include "ue/ParamMap.h"

class RegionProcess {
 public:
  // The region defaults: the hair detector's keys, each with its depth-default value.
  static ParamMap CreateRegionParams();
  // Every entry of `patch` replaces or joins the entry of `params` with the same key; other
  // entries of `params` stay.
  static void PatchParams(const ParamMap& patch, ParamMap& params);
};
