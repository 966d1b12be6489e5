// UserExtractionDs5: the depth engine of camera family 12 and 13.
#include "engines/UserExtractionDs5.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessDs5.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"

UserExtractionDs5::UserExtractionDs5(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // The depth process needs depth at least as large as the processing size in every colour
  // aspect; 16:9 keeps 320x180.
  depthWorkSize_ = procSize_;
}

UserExtractionDs5::~UserExtractionDs5() = default;

std::shared_ptr<vmo::Frame> UserExtractionDs5::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionDs5::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessDs5(setup, params);
}

void UserExtractionDs5::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionDs5::setup() { SetupModuleTable(*this, EngineFamily::Ds5); }
