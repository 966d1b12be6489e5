// DepthPreprocessDs5: per-frame steps of the Ds5 camera family.
#include "depth/DepthPreprocessDs5.h"

#include <opencv2/imgproc.hpp>

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"

// Cleans two depth images side by side: the range-limited raw depth, and a copy of the aligned
// depth that also gets the shadow fill and the labels. Process uses plain copying or resizing for
// alignment, and WarpDepth gives callers of the virtual warp the same kind of result.
DepthPreprocessDs5::DepthPreprocessDs5(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {}

DepthPreprocessDs5::~DepthPreprocessDs5() = default;

int DepthPreprocessDs5::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                                const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& rangeDepth,
                                cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& processedDepth,
                                cv::Mat& labels, bool hasInfrared, bool /*hasSecondColour*/) {
  const bool useInfrared =
      CheckAlignPlanes(depth, infrared, uvMap, alignedDepth, alignedInfrared, hasInfrared, /*warp=*/false);
  PrepareRangeDepthPlane(rangeDepth, depth, "DepthPreprocessDs5");
  LimitDepthRange(depth, minDepth_, farDepth_, rangeDepth);
  FilterDepth(rangeDepth);
  // Takes the raw depth, so the range limit and island filter applied to rangeDepth above do not
  // reach the aligned depth.
  CopyOrResize(depth, infrared, useInfrared, alignedDepth, alignedInfrared);
  alignedDepth.copyTo(processedDepth);
  FilterDepth(processedDepth);
  FillShadow(processedDepth);
  LabelDepth(processedDepth, labels);
  return 0;
}

void DepthPreprocessDs5::WarpDepth(const cv::Mat& depth, const cv::Mat& /*uvMap*/, cv::Mat& out) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessDs5", "depth");
  // The output's size is the resize target, so the caller must allocate it beforehand.
  RequirePlaneAtLeast(out, cv::Size(1, 1), CV_16SC1, "DepthPreprocessDs5", "aligned depth");
  if (depth.size() == out.size()) {
    depth.copyTo(out);
  } else {
    // Nearest-neighbour keeps measured values only. Interpolating between 500 and 1500 at an edge
    // would invent a surface at 1000.
    cv::resize(depth, out, out.size(), 0, 0, cv::INTER_NEAREST);
  }
}
