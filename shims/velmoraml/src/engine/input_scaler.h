// Camera picture to the network's input planes in one pass: area averaging, BGR to RGB and 0..1 scale.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace vmo::ml {

class InputScaler {
public:
  // Writes the picture (8-bit BGR, any size) as R, G, B floats of `size`, each value the picture's
  // area average over the output cell divided by 255: three planes `size.area()` floats apart
  // starting at `out`, or with `interleaved` one R G B triple per pixel. Shrinking on both axes is
  // done here without the 8-bit rounding of an intermediate picture; any other size change goes
  // through cv::resize(INTER_AREA).
  void Run(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved = false);

  // Source cells and their weights (cv::resize's INTER_AREA cells) for every output position
  // along one axis.
  struct AxisTable {
    int taps = 0;                // entries per output position (unused ones weigh 0)
    std::vector<int> first;      // first source index per output position
    std::vector<float> weights;  // [out][taps]
  };
  static void BuildAxis(int in, int out, AxisTable& table);

private:
  void shrink(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved);

  cv::Size from_, to_;
  AxisTable x_, y_;
  std::vector<float> wideColumnWeights_;  // x_'s weights laid out for the 512-bit or 256-bit column pass
  bool samePairs_ = false;                 // every pair of pixels has the first pair's weights (256-bit)
  cv::Mat resized_;  // the fallback's 8-bit picture
  // What one band of output rows works in: a picture row of cell sums, one output row's weighted
  // cells (four floats per pixel), and a picture row's floats that two output rows share.
  struct RowWork {
    std::vector<float> acc;
    std::vector<float> sums;
    std::vector<float> held;
  };
  std::vector<RowWork> work_;
};

}  // namespace vmo::ml
