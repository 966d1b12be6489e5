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
  // A large matte is written in bands of rows on the task pool, as many as it allows threads.
  void Run(const cv::Mat& prob, cv::Mat& alpha);

  // Bilinear sampling positions along one axis, pixel centres aligned.
  struct Axis {
    std::vector<int> lo, hi;  // source cells either side of each output position
    std::vector<float> frac;  // weight of `hi`
  };
  static void BuildAxis(int in, int out, Axis& axis);

private:
  // Two source rows resized along their length, held by one band of output rows.
  struct HeldRows {
    std::vector<float> rows[2];
    int rowOf[2] = {-1, -1};
  };
  // Source row `y` resized along its length into `slot` of `held`; rows already there are kept.
  const float* sourceRow(const cv::Mat& prob, int y, int slot, HeldRows& held) const;
  void rowsOf(const cv::Mat& prob, cv::Mat& alpha, int y0, int y1, HeldRows& held) const;

  cv::Size from_, to_;
  Axis x_, y_;
  // Per whole group of eight outputs along a row: its first source cell (-1: it takes them one at
  // a time), and its lo and hi cells from there.
  std::vector<int> groupBase_, groupIndex_;
  std::vector<HeldRows> held_;  // one per band, made once for the largest band count seen
};

}  // namespace vmo::ml
