// DepthPreprocessMantis: per-frame steps of the Mantis camera family.
#include "depth/DepthPreprocessMantis.h"

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"

// Reduces the raw depth to the aligned size and labels a copy of it, with an optional shadow fill
// in between and no island filter. The constructors differ only in copyEqualSizes_, which
// HalveDepth consults when both planes have the same size.
DepthPreprocessMantis::DepthPreprocessMantis(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocessMantis(setup, params, true) {}

DepthPreprocessMantis::DepthPreprocessMantis(const vmo::SetupInfo& setup, const ParamMap& params,
                                             bool copyEqualSizes)
    : DepthPreprocess(setup, params), copyEqualSizes_(copyEqualSizes) {}

DepthPreprocessMantis::~DepthPreprocessMantis() = default;

int DepthPreprocessMantis::Process(const cv::Mat& depth, const cv::Mat& /*infrared*/, const cv::Mat& /*uvMap*/,
                                const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& /*rangeDepth*/,
                                cv::Mat& alignedDepth, cv::Mat& /*alignedInfrared*/, cv::Mat& processedDepth,
                                cv::Mat& labels, bool /*hasInfrared*/, bool /*hasSecondColour*/) {
  HalveDepth(depth, alignedDepth);
  alignedDepth.copyTo(processedDepth);
  // Depends on use_fill_shadow alone; align_depth is not asked.
  if (useFillShadow_ != 0) FillShadow(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}

void DepthPreprocessMantis::HalveDepth(const cv::Mat& depth, cv::Mat& alignedDepth) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessMantis", "depth");
  RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessMantis", "aligned depth");
  RequireRawDepthAtLeastAligned(depth, alignedDepth, "DepthPreprocessMantis");
  // The copy passes values through unchanged, so min_depth has no effect on this route.
  if (copyEqualSizes_ && depth.size() == alignedDepth.size()) {
    depth.copyTo(alignedDepth);
    return;
  }
  // With min_depth 300, a block of 0, 820, 800 and 790 gives 790: the 0 is below the limit and
  // cannot win as the nearest.
  HalveNearestDepth(depth, minDepth_, invalidDepth_, alignedDepth);
}
