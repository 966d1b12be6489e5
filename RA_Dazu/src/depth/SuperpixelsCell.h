// SuperpixelsCell: a superpixel map plus what the depth refinement keeps per cell: its place in
// the processing image, the per-pixel prior and vote, and the per-superpixel statistics.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "depth/SuperpixelsMap.h"

class SuperpixelsCell : public SuperpixelsMap {
 public:
  SuperpixelsCell(int width, int height);

  // The map's reset, voted := false, prior and cellVotes sized (contents kept); rect and
  // superpixelStats untouched.
  void Init(int width, int height) override;

  bool voted = false;       // at least one superpixel voted positive this frame
  cv::Rect rect;            // place in the processing image
  cv::Mat prior;            // CV_32F, the depth prior of every pixel
  cv::Mat cellVotes;        // CV_32F, superpixel vote x pixel confidence
  cv::Mat superpixelStats;  // CV_32F, 6 x superpixelCount: weight, positive, negative sums,
                            // positive and negative strengths, vote
};
