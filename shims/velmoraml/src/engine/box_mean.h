// Window mean of a float image over a square box with mirrored borders, into the caller's image
// and buffers kept from call to call: the same values as cv::boxFilter (normalized,
// BORDER_REFLECT_101), which builds a filter and its buffers anew on every call.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace vmo::ml {

class BoxMean {
public:
  // `src`, `dst`: one float channel, the same size; `dst` may be `src`. The box is
  // (2 * radius + 1) pixels square. The first call for a size sizes the buffers.
  void Run(const cv::Mat& src, cv::Mat& dst, int radius);

private:
  std::vector<double> rowSums_;  // every source row's window sums along the row
  std::vector<double> columns_;  // running sums down each column
  std::vector<float> row_;       // one source row with its mirrored ends
  std::vector<int> border_;      // mirrored source row of each row the window passes over
};

}  // namespace vmo::ml
