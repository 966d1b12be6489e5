// UserExtractionSk: the depth engine of camera family 3.
#include "engines/UserExtractionSk.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessSk.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

UserExtractionSk::UserExtractionSk(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

UserExtractionSk::~UserExtractionSk() = default;

std::shared_ptr<vmo::Frame> UserExtractionSk::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionSk::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // This family's stage runs on its own defaults: the caller's parameters never reach it.
  (void)params;
  return new DepthProcessSk(setup, nullptr);
}

void UserExtractionSk::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionSk::setup() { SetupModuleTable(*this, EngineFamily::Sk); }
