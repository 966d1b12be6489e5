// DepthPreprocessDs415: the Ds415 family (PgRs and Synthetic behave the same, PgMs adds a hole
// fill of the range depth): warp or copy, range depth, and where the aligned depth has more than
// half the raw resolution, one pass that cuts small islands and fills small holes.
#pragma once

#include "depth/DepthPreprocess.h"

class DepthPreprocessDs415 : public DepthPreprocess {
 public:
  DepthPreprocessDs415(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessDs415() override;

  // A raw depth plane smaller than the aligned depth is refused with std::invalid_argument. The
  // range depth is written at the raw depth's size (created when empty).
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;
  // The warp scaled about the image centre, into the output's own size.
  void WarpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out) override;

  // processedDepth (a copy of alignedDepth on entry, same size): near islands smaller than
  // small_cc_depth_size_threshold become invalid, and invalid pixels inside the closed in-range
  // region take the first valid aligned depth two pixels right, down, left or up.
  void FilterAndFillDepth(const cv::Mat& alignedDepth, cv::Mat& processedDepth);

 protected:
  // The range depth: raw depth within [min_depth, far_depth], 0 elsewhere.
  virtual void MakeRangeDepth(const cv::Mat& depth, cv::Mat& rangeDepth);

 private:
  cv::Mat range_;
};
