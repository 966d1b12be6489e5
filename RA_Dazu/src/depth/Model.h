// Window histogram models for mean shift: the planes they read and their common interface.
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

// Four 16-bit signed planes of one size, row-major with a stride of exactly width pixels. The
// models read only the third (depth) and the fourth (infrared); the caller owns the planes.
struct ModelPlanes {
  const int16_t* plane[4] = {nullptr, nullptr, nullptr, nullptr};
  int width = 0;
  int height = 0;

  // Views of continuous CV_16SC1 images; an empty image leaves its pointer null. Throws
  // std::invalid_argument for another type, a non-continuous image or images of unequal sizes.
  static ModelPlanes FromMats(const cv::Mat& first, const cv::Mat& second, const cv::Mat& depth,
                              const cv::Mat& infrared);
};

class Model {
 public:
  virtual ~Model() = default;
  // Fills the histogram of the window centred on (cx, cy) with the given per-position weights
  // (window width x height, row-major) and returns it.
  virtual const float* Compute(const ModelPlanes& planes, const float* weights, int cx, int cy) = 0;
  virtual float GetBin(int bin) const = 0;
  // Bin of window position (col, row), counted from the window's top-left corner.
  virtual int GetBinIndex(int col, int row) const = 0;
  virtual int GetBinCount() const = 0;
  // The window size, so that a tracker can check that its window and the model's agree.
  virtual int GetWindowWidth() const = 0;
  virtual int GetWindowHeight() const = 0;
};
