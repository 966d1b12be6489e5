// The parallel SAD search of the block matcher over horizontal stripes, and its left-right check.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/utility.hpp>

#include "depth/BlockMatchParams.h"

namespace vmo {

class FindStereoCorrespInvoker : public cv::ParallelLoopBody {
 public:
  // useShorts selects the 16-bit search (sums fit 16 bits: cap <= 31, window <= 21); otherwise
  // the 32-bit search runs 1 + refineIterations passes with windows growing by windowStep.
  FindStereoCorrespInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity, cv::Mat& costImage,
                           const BlockMatchParams& params, int stripeCount, bool useShorts,
                           cv::Rect validDisparityRect, int refineIterations, int windowStep);

  void operator()(const cv::Range& range) const override;

 private:
  const cv::Mat* first_;
  const cv::Mat* second_;
  cv::Mat* disparity_;
  cv::Mat* costImage_;
  BlockMatchParams params_;
  int stripeCount_;
  bool useShorts_;
  cv::Rect validDisparityRect_;
  int refineIterations_;
  int windowStep_;
};

// Left-right consistency: disparities whose column in the second image is claimed at a lower
// cost by a disparity more than disp12MaxDiff pixels away become invalid.
void validateDisparity(cv::InputOutputArray disparity, cv::InputArray cost, int minDisparity,
                       int numberOfDisparities, int disp12MaxDiff);

}  // namespace vmo
