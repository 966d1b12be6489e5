// DepthPreprocessPgMs: the PgMs family: the Ds415 steps, with small holes of the range depth
// filled by its 5x5 median.
#pragma once

#include "depth/DepthPreprocessDs415.h"

class DepthPreprocessPgMs : public DepthPreprocessDs415 {
 public:
  DepthPreprocessPgMs(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessPgMs() override;

 protected:
  // The range depth, then pixels inside the closed (5x5) range region without range depth take
  // the 5x5 median of the range depth, surrounding zeros included.
  void MakeRangeDepth(const cv::Mat& depth, cv::Mat& rangeDepth) override;

 private:
  cv::Mat rangeMask_;
  cv::Mat median_;
};
