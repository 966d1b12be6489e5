// Test support: the legacy engine with the six operations it leaves open, and a legacy frame
// showing a silhouette person in its depth and colour pictures.
#pragma once

#include <string>

#include "Silhouette.h"
#include "legacy/UE.h"

namespace vmo {
class LegacyFrame;
}

namespace depth_test {

class OpenLegacyEngine : public UE {
public:
  using UE::UE;
  using UE::ColourStage;
  int GetInternalFlag(const std::string&, const std::string&) const override { return -1; }
  float getFocalLengthX() override { return 0.0f; }
  float getFocalLengthY() override { return 0.0f; }
  int getProcWidth() override { return 0; }
  int getProcHeight() override { return 0; }
  RegionProcess* getRegionProcess() override { return nullptr; }
};

// x, y and depth from the silhouette (its size is the frame's depth and colour size); in colour a
// blue shirt on a checkered grey wall.
void FillPersonFrame(vmo::LegacyFrame& frame, shape_test::Silhouette& person);

}  // namespace depth_test
