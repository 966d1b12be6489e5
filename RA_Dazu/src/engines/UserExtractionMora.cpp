// UserExtractionMora: the depth engine of camera family 2.
#include "engines/UserExtractionMora.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessMora.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

UserExtractionMora::UserExtractionMora(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

UserExtractionMora::~UserExtractionMora() = default;

std::shared_ptr<vmo::Frame> UserExtractionMora::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionMora::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // This family's stage runs on its own defaults: the caller's parameters never reach it.
  (void)params;
  return new DepthProcessMora(setup, nullptr);
}

void UserExtractionMora::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionMora::setup() { SetupModuleTable(*this, EngineFamily::Mora); }
