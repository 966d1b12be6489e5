// UserExtractionAquifi: the depth engine of camera family 6.
#pragma once

#include "engines/UserExtraction.h"

class UserExtractionAquifi : public UserExtraction {
public:
  UserExtractionAquifi(AspectRatioType type, const ParamMap* params);
  ~UserExtractionAquifi() override;

  std::shared_ptr<vmo::Frame> createFrame() override;
  // The Aquifi engine is always in single-user mode.
  void setSingleUserMode(bool on) override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  // The depth side takes the colour geometry; the record's baseline is carried over.
  void InitSetupInfo(const vmo::SetupInfo& setup) override;
  void setup() override;
};
