// UserExtractionMantis: the depth engine of camera family 5.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared engine to one camera family through overridden hooks; the constructor replaces
// the processing and depth working sizes once the base has set its own.
class UserExtractionMantis : public UserExtraction {
public:
  UserExtractionMantis(AspectRatioType type, const ParamMap* params);
  ~UserExtractionMantis() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
