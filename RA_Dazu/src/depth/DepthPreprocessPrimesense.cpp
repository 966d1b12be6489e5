// DepthPreprocessPrimesense: per-frame steps of the Primesense camera family.
#include "depth/DepthPreprocessPrimesense.h"

#include "depth/DepthPreprocessSteps.h"
#include "depth/PlaneCheck.h"

DepthPreprocessPrimesense::DepthPreprocessPrimesense(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {}

DepthPreprocessPrimesense::~DepthPreprocessPrimesense() = default;

int DepthPreprocessPrimesense::Process(const cv::Mat& depth, const cv::Mat& /*infrared*/, const cv::Mat& /*uvMap*/,
                                const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& /*rangeDepth*/,
                                cv::Mat& alignedDepth, cv::Mat& /*alignedInfrared*/, cv::Mat& processedDepth,
                                cv::Mat& labels, bool /*hasInfrared*/, bool /*hasSecondColour*/) {
  HalveDepth(depth, alignedDepth);
  alignedDepth.copyTo(processedDepth);
  if (useFillShadow_ != 0) FillShadow(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}

void DepthPreprocessPrimesense::HalveDepth(const cv::Mat& depth, cv::Mat& alignedDepth) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessPrimesense", "depth");
  RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessPrimesense", "aligned depth");
  RequireRawDepthAtLeastAligned(depth, alignedDepth, "DepthPreprocessPrimesense");
  HalveNearestDepth(depth, minDepth_, invalidDepth_, alignedDepth);
}
