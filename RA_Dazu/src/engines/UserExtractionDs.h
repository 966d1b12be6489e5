// UserExtractionDs: the depth engine of camera family 4.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared depth pipeline through its own frame type, region stage, colour resizing and
// module table; creating the region stage may also change the engine's output size.
class UserExtractionDs : public UserExtraction {
public:
  UserExtractionDs(AspectRatioType type, const ParamMap* params);
  ~UserExtractionDs() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
