// UserExtractionAquifi: the depth engine of camera family 6.
#include "engines/UserExtractionAquifi.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessAquifi.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gAquifiLog("UserExtraction");
}  // namespace

UserExtractionAquifi::UserExtractionAquifi(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // The depth process needs depth at least as large as the processing size in every colour
  // aspect; 16:9 keeps 320x180.
  depthWorkSize_ = procSize_;
}

UserExtractionAquifi::~UserExtractionAquifi() = default;

std::shared_ptr<vmo::Frame> UserExtractionAquifi::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

void UserExtractionAquifi::setSingleUserMode(bool /*on*/) { singleUserMode_ = true; }

RegionProcess* UserExtractionAquifi::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // This family's stage runs on its own defaults: the caller's parameters never reach it.
  (void)params;
  return new DepthProcessAquifi(setup, nullptr);
}

void UserExtractionAquifi::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  auto* frame3d = dynamic_cast<vmo::Frame3D*>(frame.get());
  if (!frame3d) {
    VMOLOG(gAquifiLog, 4, "resizeBuffers: not a 3D frame, left untouched");
    return;
  }
  if (!ResizeColorBuffers(*frame3d, cv::INTER_NEAREST)) return;
  if (frame3d->hasColorSlave) ResizeSlaveColorBuffers(*frame3d, cv::INTER_NEAREST);
}

void UserExtractionAquifi::InitSetupInfo(const vmo::SetupInfo& s) {
  // The depth side takes the colour geometry; the record's depth entries are not read.
  vmo::SetupInfo colourOnly = s;
  colourOnly.depthWidth = s.colorWidth;
  colourOnly.depthHeight = s.colorHeight;
  colourOnly.depthFx = s.colorFx;
  colourOnly.depthFy = s.colorFy;
  UserExtraction::InitSetupInfo(colourOnly);
  procSetup_->baseline = s.baseline;  // the stereo stage needs the camera's own
}

void UserExtractionAquifi::setup() { SetupModuleTable(*this, EngineFamily::Aquifi); }
