// UserExtractionPgRs: the depth engine of camera family 10.
#include "engines/UserExtractionPgRs.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessPgRs.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"
#include "ue/ParamReaders.h"

// Plugs one camera family into the shared engine, working throughout at 256x192 between the
// camera's input and the output size. The base constructor runs first and its sizes are then
// overwritten; createFrame, called later, picks up the new ones.
UserExtractionPgRs::UserExtractionPgRs(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // Set after the base: the same for every aspect type.
  procSize_ = graphSize_ = depthWorkSize_ = cv::Size(256, 192);
  depthCroppedToWorkSize_ = true;
}

UserExtractionPgRs::~UserExtractionPgRs() = default;

std::shared_ptr<vmo::Frame> UserExtractionPgRs::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionPgRs::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessPgRs(setup, params);
}

void UserExtractionPgRs::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionPgRs::InitPostProcessInfo(const ParamMap& params) {
  UserExtraction::InitPostProcessInfo(params);
  gaussianUpscale_ = GetIntParam(params, "enable_upscale_with_blur", 0) != 0;
  // With the blur off, postProcessElement_ stays as the base call above left it.
  if (!gaussianUpscale_) return;
  // Integer division rounds an even size up to the next odd one: 2 gives 3 and 6 gives 7. Sizes 0
  // and 1 give 1, and no element is built.
  const int window = 2 * (GetIntParam(params, "upscale_gaussian_blur_winsize", 1) / 2) + 1;
  if (window >= 3) postProcessElement_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
}

void UserExtractionPgRs::InitUpscaleJbf() {
  upscaler_ = std::make_unique<vmo::UpscaleJBF<15, 2>>(false, false);
  gpuPostProcess_ = false;
}

void UserExtractionPgRs::setup() { SetupModuleTable(*this, EngineFamily::PgRs); }
