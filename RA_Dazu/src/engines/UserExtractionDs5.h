// UserExtractionDs5: the depth engine of camera family 12 and 13.
#pragma once

#include "engines/UserExtraction.h"

// Adapts the shared depth pipeline with a region stage, colour resizing and module table of its
// own, while frames stay plain vmo::Frame3D objects sized from the engine's current fields.
class UserExtractionDs5 : public UserExtraction {
public:
  UserExtractionDs5(AspectRatioType type, const ParamMap* params);
  ~UserExtractionDs5() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
