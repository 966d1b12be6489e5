// X-Sobel pre-filter of the block matcher, one image per loop index.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/utility.hpp>

#include "depth/BlockMatchParams.h"

namespace vmo {

class PrefilterInvoker : public cv::ParallelLoopBody {
 public:
  PrefilterInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& outFirst, cv::Mat& outSecond,
                   const BlockMatchParams& params);
  void operator()(const cv::Range& range) const override;

  // Clamped horizontal Sobel: t(g0 + 2 g1 + g2) with t(v) = clamp(v, -cap, cap) + cap; border
  // columns, and the last row of an odd height, hold cap.
  static void XSobel(const cv::Mat& src, cv::Mat& dst, int cap);

 private:
  const cv::Mat* images_[2];
  cv::Mat* outputs_[2];
  BlockMatchParams params_;
};

}  // namespace vmo
