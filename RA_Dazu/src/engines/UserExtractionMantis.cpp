// UserExtractionMantis: the depth engine of camera family 5.
#include "engines/UserExtractionMantis.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessMantis.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

UserExtractionMantis::UserExtractionMantis(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // Set after the base: the same for every aspect type; the graph size stays the base's.
  procSize_ = type == Landscape4x3 ? cv::Size(160, 120) : cv::Size(160, 90);
  depthWorkSize_ = cv::Size(160, 120);
  depthCroppedToWorkSize_ = true;
}

UserExtractionMantis::~UserExtractionMantis() = default;

std::shared_ptr<vmo::Frame> UserExtractionMantis::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionMantis::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // This family's stage runs on its own defaults: the caller's parameters never reach it.
  (void)params;
  return new DepthProcessMantis(setup, nullptr);
}

void UserExtractionMantis::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionMantis::setup() { SetupModuleTable(*this, EngineFamily::Mantis); }
