// UserExtractionDs415: the depth engine of camera family 14 and 15.
#pragma once

#include "engines/UserExtraction.h"

class UserExtractionDs415 : public UserExtraction {
public:
  UserExtractionDs415(AspectRatioType type, const ParamMap* params);
  ~UserExtractionDs415() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  // A malformed integer value throws boost::bad_lexical_cast.
  void InitPostProcessInfo(const ParamMap& params) override;
  void InitUpscaleJbf() override;
  void setup() override;
};
