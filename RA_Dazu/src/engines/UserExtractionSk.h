// UserExtractionSk: the depth engine of camera family 3.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared engine to one camera family through overridden hooks, leaving the base's sizes
// alone and starting its region stage without the caller's parameters.
class UserExtractionSk : public UserExtraction {
public:
  UserExtractionSk(AspectRatioType type, const ParamMap* params);
  ~UserExtractionSk() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
