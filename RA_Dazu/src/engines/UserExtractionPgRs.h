// UserExtractionPgRs: the depth engine of camera family 10.
#pragma once

#include "engines/UserExtraction.h"

class UserExtractionPgRs : public UserExtraction {
public:
  UserExtractionPgRs(AspectRatioType type, const ParamMap* params);
  ~UserExtractionPgRs() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
  // A malformed integer value throws boost::bad_lexical_cast.
  void InitPostProcessInfo(const ParamMap& params) override;
  void InitUpscaleJbf() override;
  void setup() override;
};
