// UserExtractionMora: the depth engine of camera family 2.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared engine to one camera family through overridden hooks, keeping the base's sizes
// and handing its region stage null in place of the caller's parameters.
class UserExtractionMora : public UserExtraction {
public:
  UserExtractionMora(AspectRatioType type, const ParamMap* params);
  ~UserExtractionMora() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
