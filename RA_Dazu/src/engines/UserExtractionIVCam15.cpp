// UserExtractionIVCam15: the depth engine of camera family 1 (hardware version neither empty nor "1.0").
#include "engines/UserExtractionIVCam15.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessIVCam15.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

// Plugs one camera family into the shared engine: the base constructor's sizes stand unchanged,
// and the overrides supply the frame type, region stage, colour resize and module table.
// createFrame builds frames from the engine's current sizes, which UserExtraction::FrameFits
// compares on each run, so a frame made before a size change is shown opaque rather than keyed.
UserExtractionIVCam15::UserExtractionIVCam15(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

UserExtractionIVCam15::~UserExtractionIVCam15() = default;

std::shared_ptr<vmo::Frame> UserExtractionIVCam15::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionIVCam15::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessIVCam15(setup, params);
}

void UserExtractionIVCam15::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionIVCam15::setup() { SetupModuleTable(*this, EngineFamily::IVCam15); }
