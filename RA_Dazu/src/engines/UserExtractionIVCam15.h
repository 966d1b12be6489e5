// UserExtractionIVCam15: the depth engine of camera family 1 (hardware version neither empty nor "1.0").
#pragma once

#include "engines/UserExtraction.h"

class UserExtractionIVCam15 : public UserExtraction {
public:
  UserExtractionIVCam15(AspectRatioType type, const ParamMap* params);
  ~UserExtractionIVCam15() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
