// vmo::FrameDs: the Ds family's frame: a full-HD colour picture is seen through its central window.
#include "frames/FrameDs.h"

namespace vmo {

namespace {
const cv::Range kLandscapeRows(180, 900), kLandscapeCols(320, 1600);
const cv::Range kPortraitRows(320, 1600), kPortraitCols(180, 900);
}  // namespace

FrameDs::~FrameDs() = default;

cv::Mat FrameDs::CalcRawRoi() const {
  const cv::Mat& raw = color.Mat();
  if (raw.cols == 1920 && raw.rows == 1080) return raw(kLandscapeRows, kLandscapeCols);
  if (raw.cols == 1080 && raw.rows == 1920) return raw(kPortraitRows, kPortraitCols);
  return Frame::CalcRawRoi();
}

}  // namespace vmo
