// RegionProcess: parameter layering.
#include "depth/RegionProcess.h"

void RegionProcess::PatchParams(const ParamMap& patch, ParamMap& params) {
  for (const auto& [key, value] : patch) params.insert_or_assign(key, value);
}
