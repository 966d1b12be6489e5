// UserExtractionPrimesense: the depth engine of camera family 0.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared engine to one camera family through overridden hooks; createFrame returns a
// LegacyFrame, the type from which ComputedFrame takes its output planes.
class UserExtractionPrimesense : public UserExtraction {
public:
  UserExtractionPrimesense(AspectRatioType type, const ParamMap* params);
  ~UserExtractionPrimesense() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
