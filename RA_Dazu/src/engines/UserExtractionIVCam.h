// UserExtractionIVCam: the depth engine of camera family 1 (hardware version empty or "1.0").
#pragma once

#include "engines/UserExtraction.h"

class UserExtractionIVCam : public UserExtraction {
public:
  UserExtractionIVCam(AspectRatioType type, const ParamMap* params);
  ~UserExtractionIVCam() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  void setup() override;
};
