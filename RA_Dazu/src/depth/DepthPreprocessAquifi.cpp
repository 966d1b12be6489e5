// DepthPreprocessAquifi: per-frame steps of the stereo camera family.
#include "depth/DepthPreprocessAquifi.h"

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"

// Builds the aligned depth for one frame, then cleans and labels a copy of it, so the aligned
// depth itself stays unfiltered. Process either hands the colour pair to the owned generator or
// resizes the camera's depth; both routes then share the same steps. Filtering comes before
// labelling, and the hole fill comes last because it reads and edits both the depth and its
// labels.
DepthPreprocessAquifi::DepthPreprocessAquifi(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params), generator_(std::make_unique<DepthGenerator>(setup, params)) {}

DepthPreprocessAquifi::~DepthPreprocessAquifi() = default;

int DepthPreprocessAquifi::Process(const cv::Mat& depth, const cv::Mat& /*infrared*/, const cv::Mat& /*uvMap*/,
                                   const cv::Mat& colour, const cv::Mat& secondColour, cv::Mat& /*rangeDepth*/,
                                   cv::Mat& alignedDepth, cv::Mat& /*alignedInfrared*/, cv::Mat& processedDepth,
                                   cv::Mat& labels, bool /*hasInfrared*/, bool hasSecondColour) {
  // All three conditions must hold. On this route the raw depth is neither checked nor read, so it
  // may be empty.
  if (hasSecondColour && enableDepthGenerator_ && enableStereo_) {
    // The generator would otherwise reallocate the frame's plane at the colour size.
    RequirePlane(alignedDepth, cv::Size(colourWidth_, colourHeight_), CV_16SC1, "DepthPreprocessAquifi",
                 "aligned depth");
    generator_->Generate(colour, secondColour, alignedDepth);
  } else {
    RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessAquifi", "depth");
    RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessAquifi", "aligned depth");
    ResizeAndClampRange(depth, minDepth_, maxDepth_, invalidDepth_, alignedDepth);
  }
  alignedDepth.copyTo(processedDepth);
  FilterDepth(processedDepth);
  LabelDepth(processedDepth, labels);
  FillSmallHoles(processedDepth, labels);
  return 0;
}

void DepthPreprocessAquifi::FillSmallHoles(cv::Mat& processedDepth, cv::Mat& labels) {
  // A 5 x 5 window reaches two pixels each way, hence the untouched two-pixel border.
  FillHolesFromNeighbours(5, processedDepth, labels, nullptr);
}
