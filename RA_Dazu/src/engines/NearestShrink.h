// Nearest-neighbour resizing with the source cells of each output row and column kept from call
// to call, so a frame's planes are resized without an allocation (cv::resize makes its tables anew).
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace vmo {

class NearestShrink {
public:
  // `dst` keeps its size and type; `src` must have the same type. The same cells as
  // cv::resize(INTER_NEAREST) are taken.
  void Run(const cv::Mat& src, cv::Mat& dst);

private:
  cv::Size from_, to_;
  std::vector<int> cols_, rows_;  // source column and row per output column and row
  int wide3_ = 0;                  // leading output columns a three-byte pixel may move as four bytes
};

}  // namespace vmo
