// DepthPreprocessDS: per-frame steps of the DS camera family.
#include "depth/DepthPreprocessDS.h"

#include "depth/DepthPreprocessSteps.h"

DepthPreprocessDS::DepthPreprocessDS(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {}

DepthPreprocessDS::~DepthPreprocessDS() = default;

int DepthPreprocessDS::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                               const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& rangeDepth,
                               cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& processedDepth,
                               cv::Mat& labels, bool hasInfrared, bool /*hasSecondColour*/) {
  const bool useInfrared =
      CheckAlignPlanes(depth, infrared, uvMap, alignedDepth, alignedInfrared, hasInfrared, alignDepth_);
  PrepareRangeDepthPlane(rangeDepth, depth, "DepthPreprocessDS");
  LimitDepthRange(depth, minDepth_, farDepth_, rangeDepth);
  FilterDepth(rangeDepth);
  // The raw depth, not the range-limited one, is aligned.
  WarpOrCopy(depth, infrared, uvMap, alignedDepth, alignedInfrared, useInfrared);
  alignedDepth.copyTo(processedDepth);
  FilterDepth(processedDepth);
  // Only landscape images carry the horizontal shadow this filler expects; use_fill_shadow is not asked.
  if (alignDepth_ && processedDepth.rows < processedDepth.cols) FillShadow(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}
