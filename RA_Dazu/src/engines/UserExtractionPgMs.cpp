// UserExtractionPgMs: the depth engine of camera family 11.
#include "engines/UserExtractionPgMs.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessPgMs.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"
#include "ue/ParamReaders.h"

// Plugs one camera family into the shared engine with a single 256x192 size for processing, graph
// and depth work. The sizes must be set before createFrame builds frames from them, and the two
// Init overrides prepare the upscaling members.
UserExtractionPgMs::UserExtractionPgMs(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // Set after the base: the same for every aspect type.
  procSize_ = graphSize_ = depthWorkSize_ = cv::Size(256, 192);
  depthCroppedToWorkSize_ = true;
}

UserExtractionPgMs::~UserExtractionPgMs() = default;

std::shared_ptr<vmo::Frame> UserExtractionPgMs::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionPgMs::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessPgMs(setup, params);
}

void UserExtractionPgMs::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionPgMs::InitPostProcessInfo(const ParamMap& params) {
  // The base runs first, so the values set below stand.
  UserExtraction::InitPostProcessInfo(params);
  gaussianUpscale_ = GetIntParam(params, "enable_upscale_with_blur", 0) != 0;
  if (!gaussianUpscale_) return;
  // Halving, doubling and adding one keeps the window odd, so that it has a centre: 4 and 5 both
  // give 5, while the default 1 gives 1, too small to build an element.
  const int window = 2 * (GetIntParam(params, "upscale_gaussian_blur_winsize", 1) / 2) + 1;
  if (window >= 3) postProcessElement_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
}

void UserExtractionPgMs::InitUpscaleJbf() {
  upscaler_ = std::make_unique<vmo::UpscaleJBF<15, 2>>(false, false);
  gpuPostProcess_ = false;
}

void UserExtractionPgMs::setup() { SetupModuleTable(*this, EngineFamily::PgMs); }
