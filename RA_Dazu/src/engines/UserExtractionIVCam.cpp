// UserExtractionIVCam: the depth engine of camera family 1 (hardware version empty or "1.0").
#include "engines/UserExtractionIVCam.h"

#include <opencv2/imgproc.hpp>

#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

// Fits the shared depth pipeline to this family with few changes: the region stage comes from the
// base class, while frame creation, nearest-neighbour colour resizing and the module table are
// supplied here.
UserExtractionIVCam::UserExtractionIVCam(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

UserExtractionIVCam::~UserExtractionIVCam() = default;

std::shared_ptr<vmo::Frame> UserExtractionIVCam::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionIVCam::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // The base declares this overload pure, so the class needs an override to be instantiable; the
  // qualified call skips virtual dispatch, which would otherwise recurse endlessly.
  return UserExtraction::CreateRegionProcess(setup, params);
}

void UserExtractionIVCam::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionIVCam::setup() { SetupModuleTable(*this, EngineFamily::IVCam); }
