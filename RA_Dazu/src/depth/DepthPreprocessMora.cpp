// DepthPreprocessMora: per-frame steps of the Mora camera family.
#include "depth/DepthPreprocessMora.h"

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"

// Resizes the raw depth into the aligned plane and labels a copy that is otherwise unchanged.
// Process is the whole path, and the class adds no fields of its own.
DepthPreprocessMora::DepthPreprocessMora(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {}

DepthPreprocessMora::~DepthPreprocessMora() = default;

int DepthPreprocessMora::Process(const cv::Mat& depth, const cv::Mat& /*infrared*/, const cv::Mat& /*uvMap*/,
                                 const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& /*rangeDepth*/,
                                 cv::Mat& alignedDepth, cv::Mat& /*alignedInfrared*/, cv::Mat& processedDepth,
                                 cv::Mat& labels, bool /*hasInfrared*/, bool /*hasSecondColour*/) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessMora", "depth");
  RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessMora", "aligned depth");
  // The limits are half-open: with 300 and 4000, a depth of 300 or 3999 stays while 299 and 4000
  // become invalid.
  ResizeAndClampRange(depth, minDepth_, maxDepth_, invalidDepth_, alignedDepth);
  alignedDepth.copyTo(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}
