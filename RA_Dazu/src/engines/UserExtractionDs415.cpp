// UserExtractionDs415: the depth engine of camera family 14 and 15.
#include "engines/UserExtractionDs415.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessDs415.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/VmoFrame3D.h"
#include "ue/ParamReaders.h"

// Runs the shared depth pipeline with a working depth size equal to the processing size, and makes
// the alpha upscaling configurable. InitPostProcessInfo turns parameters into flags and a kernel;
// InitUpscaleJbf then builds the upscaler from those flags, so it has to run second.
UserExtractionDs415::UserExtractionDs415(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  // The depth process needs depth at least as large as the processing size in every colour
  // aspect; 16:9 keeps 320x180.
  depthWorkSize_ = procSize_;
  depthCroppedToWorkSize_ = true;
}

UserExtractionDs415::~UserExtractionDs415() = default;

std::shared_ptr<vmo::Frame> UserExtractionDs415::createFrame() {
  return std::make_shared<vmo::Frame3D>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionDs415::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessDs415(setup, params);
}

void UserExtractionDs415::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  if (frame) ResizeColorBuffers(*frame, cv::INTER_NEAREST);
}

void UserExtractionDs415::InitPostProcessInfo(const ParamMap& params) {
  UserExtraction::InitPostProcessInfo(params);
  gaussianUpscale_ = GetIntParam(params, "enable_upscale_with_blur", 0) != 0;
  binaryThreshold_ = GetIntParam(params, "binary_alpha_threshold", 1) != 0;
  if (!gaussianUpscale_) return;
  // Integer division forces an odd window, which gives the kernel a centre pixel: 4 becomes 2*2+1
  // = 5 and 5 stays 5. The default 1 gives 1, too small to build a kernel.
  const int window = 2 * (GetIntParam(params, "upscale_gaussian_blur_winsize", 1) / 2) + 1;
  if (window >= 3) postProcessElement_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window));
}

void UserExtractionDs415::InitUpscaleJbf() {
  upscaler_ = std::make_unique<vmo::UpscaleJBF<15, 2>>(false, binaryThreshold_);
  // Non-binary alpha switches GPU post-processing off; binary alpha leaves the current setting
  // alone.
  if (!binaryThreshold_) gpuPostProcess_ = false;
}

void UserExtractionDs415::setup() { SetupModuleTable(*this, EngineFamily::Ds415); }
