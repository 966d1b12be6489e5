// UserExtractionPrimesense: the depth engine of camera family 0.
#include "engines/UserExtractionPrimesense.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthProcessPrimesense.h"
#include "engines/FamilyBuffers.h"
#include "engines/ModuleTables.h"
#include "frames/LegacyFrame.h"

// Plugs one camera family into the shared engine, keeping the base's sizes but building
// LegacyFrame records and shrinking colour by area.
UserExtractionPrimesense::UserExtractionPrimesense(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {
  depthCroppedToWorkSize_ = true;  // its depth step halves the raw depth into the working size
}

UserExtractionPrimesense::~UserExtractionPrimesense() = default;

std::shared_ptr<vmo::Frame> UserExtractionPrimesense::createFrame() {
  // The type matters to ComputedFrame, which wraps a LegacyFrame and stays empty for any other
  // frame.
  return std::make_shared<vmo::LegacyFrame>(
      MakeFrameSizes(colorSize_, depthSize_, procSize_, graphSize_, depthWorkSize_, getOutSize()));
}

RegionProcess* UserExtractionPrimesense::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return new DepthProcessPrimesense(setup, params);
}

void UserExtractionPrimesense::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  // When shrinking, INTER_AREA averages the source pixels under each output pixel, which smooths
  // noise that nearest neighbour would carry through.
  if (frame) ResizeColorBuffers(*frame, cv::INTER_AREA);
}

void UserExtractionPrimesense::setup() { SetupModuleTable(*this, EngineFamily::Primesense); }
