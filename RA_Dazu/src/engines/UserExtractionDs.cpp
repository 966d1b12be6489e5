// UserExtractionDs: the depth engine of camera family 4.
#include "engines/UserExtractionDs.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessDs.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/FrameDs.h"

UserExtractionDs::UserExtractionDs(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

UserExtractionDs::~UserExtractionDs() = default;

std::shared_ptr<vmo::Frame> UserExtractionDs::createFrame() {
  return std::make_shared<vmo::FrameDs>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionDs::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  // A full-HD picture is seen through its central window, so the output is that window's size
  // and the depth stays unaligned unless the caller says otherwise.
  const bool landscape = colorSize_ == cv::Size(1920, 1080), portrait = colorSize_ == cv::Size(1080, 1920);
  if (!landscape && !portrait) return new DepthProcessDs(setup, params);
  outSize_ = landscape ? cv::Size(1280, 720) : cv::Size(720, 1280);
  ParamMap adjusted = params ? *params : ParamMap();
  adjusted.emplace("align_depth", "0");
  return new DepthProcessDs(setup, &adjusted);
}

void UserExtractionDs::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionDs::setup() { SetupModuleTable(*this, EngineFamily::Ds); }
