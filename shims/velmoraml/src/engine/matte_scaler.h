// The network's person probability to an 8-bit matte of any size: bilinear, pixel centres
// aligned (as cv::resize's INTER_LINEAR), with tables and row buffers kept from frame to frame.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace vmo::ml {

class MatteScaler {
public:
  // `prob`: one float channel, 0..1. `alpha`: 8-bit, one channel, its size the output size;
  // written in place. The first call for a pair of sizes builds the tables; later ones allocate nothing.
  void Run(const cv::Mat& prob, cv::Mat& alpha);

  // Bilinear sampling positions along one axis, pixel centres aligned.
  struct Axis {
    std::vector<int> lo, hi;  // source cells either side of each output position
    std::vector<float> frac;  // weight of `hi`
  };
  static void BuildAxis(int in, int out, Axis& axis);

private:
  // Source row `y` resized along its length into `slot`; rows already there are kept.
  const float* sourceRow(const cv::Mat& prob, int y, int slot);

  cv::Size from_, to_;
  Axis x_, y_;
  std::vector<float> rows_[2];
  int rowOf_[2] = {-1, -1};
};

}  // namespace vmo::ml
