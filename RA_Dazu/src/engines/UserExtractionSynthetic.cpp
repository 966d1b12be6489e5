// UserExtractionSynthetic: the depth engine of camera family 16.
#include "engines/UserExtractionSynthetic.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessSynthetic.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"
#include "ue/ParamReaders.h"

// Plugs one camera family into the shared engine, with depth worked at the processing size the
// base chose for the aspect type. That size is copied once, so a later change to procSize_ would
// not carry over to depthWorkSize_. The Init overrides set up the upscaling members from
// parameters and fixed choices.
UserExtractionSynthetic::UserExtractionSynthetic(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // The depth process needs depth at least as large as the processing size in every colour
  // aspect; 16:9 keeps 320x180.
  depthWorkSize_ = procSize_;
}

UserExtractionSynthetic::~UserExtractionSynthetic() = default;

std::shared_ptr<vmo::Frame> UserExtractionSynthetic::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionSynthetic::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessSynthetic(setup, params);
}

void UserExtractionSynthetic::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionSynthetic::InitPostProcessInfo(const ParamMap& params) {
  // Runs before the lines below so that their values are the final ones.
  UserExtraction::InitPostProcessInfo(params);
  gaussianUpscale_ = GetIntParam(params, "enable_upscale_with_blur", 0) != 0;
  if (!gaussianUpscale_) return;
  // The result is odd so that the window has a middle pixel: 8 gives 2 * 4 + 1 = 9. Anything that
  // yields less than 3 leaves the element from the base call in place.
  const int window = 2 * (GetIntParam(params, "upscale_gaussian_blur_winsize", 1) / 2) + 1;
  if (window >= 3) postProcessElement_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
}

void UserExtractionSynthetic::InitUpscaleJbf() {
  // Leaves gpuPostProcess_ as it was, whereas the PgMs and PgRs engines clear it here.
  upscaler_ = std::make_unique<vmo::UpscaleJBF<15, 2>>(false, true);
}

void UserExtractionSynthetic::setup() { SetupModuleTable(*this, EngineFamily::Synthetic); }
