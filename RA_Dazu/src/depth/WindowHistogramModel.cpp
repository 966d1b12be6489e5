// Shared body of the depth and infrared window models.
#include "depth/WindowHistogramModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <opencv2/core/mat.hpp>

// Turns a window of one 16-bit plane into a weighted, normalised histogram and remembers which bin
// each window position fell into. FromMats checks up to four planes and stores raw pointers to
// their pixels, so the matrices must outlive the result. The constructor fixes the window and
// image sizes, and each Compute call clears and refills both tables for a new centre. GetBin and
// GetBinIndex read what the latest Compute left, and the pointer Compute returns refers to the
// same storage.
ModelPlanes ModelPlanes::FromMats(const cv::Mat& first, const cv::Mat& second, const cv::Mat& depth,
                                  const cv::Mat& infrared) {
  ModelPlanes planes;
  const cv::Mat* mats[4] = {&first, &second, &depth, &infrared};
  bool sized = false;
  for (int i = 0; i < 4; ++i) {
    const cv::Mat& m = *mats[i];
    if (m.empty()) continue;
    if (m.type() != CV_16SC1 || !m.isContinuous())
      throw std::invalid_argument("ModelPlanes: plane " + std::to_string(i) + " is not a continuous CV_16SC1 image");
    if (sized && (m.cols != planes.width || m.rows != planes.height))
      throw std::invalid_argument("ModelPlanes: planes of unequal sizes");
    planes.width = m.cols;
    planes.height = m.rows;
    sized = true;
    planes.plane[i] = m.ptr<int16_t>();
  }
  return planes;
}

int WindowHistogramModel::WindowExtent(int low, int high) {
  if (high < low) throw std::invalid_argument("window model: reversed box");
  // Halving rounds down, so the extent is odd and the window has a centre pixel: 10 to 20 gives
  // 11, 10 to 21 also gives 11, and equal bounds give 1. The 64-bit subtraction keeps extreme
  // bounds from overflowing.
  const long long extent = 2 * ((static_cast<long long>(high) - low) / 2) + 1;
  if (extent > kMaxExtent) throw std::invalid_argument("window model: box too large");
  return static_cast<int>(extent);
}

WindowHistogramModel::WindowHistogramModel(int binCount, int planeIndex, int binDivisor, int imageWidth,
                                           int imageHeight, int top, int bottom, int left, int right)
    : histogram_(static_cast<size_t>(binCount), 0.0f),
      windowWidth_(WindowExtent(left, right)),
      windowHeight_(WindowExtent(top, bottom)),
      imageWidth_(imageWidth),
      imageHeight_(imageHeight),
      planeIndex_(planeIndex),
      binDivisor_(binDivisor) {
  if (imageWidth < 1 || imageHeight < 1) throw std::invalid_argument("window model: image size below 1");
  // binIndex_ is declared ahead of the window sizes, so an initialiser for it would read them
  // unset; by the time the body runs they are set.
  binIndex_.assign(static_cast<size_t>(windowWidth_) * static_cast<size_t>(windowHeight_), 0);
}

void WindowHistogramModel::Clear() {
  std::fill(histogram_.begin(), histogram_.end(), 0.0f);
  std::fill(binIndex_.begin(), binIndex_.end(), 0);
}

const float* WindowHistogramModel::Compute(const ModelPlanes& planes, const float* weights, int cx, int cy) {
  const int16_t* plane = planes.plane[planeIndex_];
  if (plane == nullptr) throw std::invalid_argument("window model: the model's plane is missing");
  if (planes.width != imageWidth_ || planes.height != imageHeight_)
    throw std::invalid_argument("window model: planes differ in size from the model's image");
  if (weights == nullptr) throw std::invalid_argument("window model: no weights");
  Clear();
  const int hw = windowWidth_ / 2;
  const int hh = windowHeight_ / 2;
  int k = 0;
  for (int i = -hh; i <= hh; ++i) {
    // 64-bit positions: a far-off centre must not wrap into the image.
    const long long y = static_cast<long long>(cy) + i;
    // k walks the window row by row, the order GetBinIndex uses, and advancing it in the loop
    // header keeps it in step when a position is skipped.
    for (int j = -hw; j <= hw; ++j, ++k) {
      const long long x = static_cast<long long>(cx) + j;
      // Positions off the image by row or by column are skipped; they keep bin 0 and their
      // weight slot.
      if (y < 0 || y >= imageHeight_ || x < 0 || x >= imageWidth_) continue;
      const int v = plane[y * imageWidth_ + x];
      // With a divisor of 100 the value 1234 lands in bin 12. The bin count must exceed 32767 /
      // binDivisor_ for the largest value to fit.
      const int bin = v < 0 ? 0 : v / binDivisor_;
      binIndex_[static_cast<size_t>(k)] = bin;
      histogram_[static_cast<size_t>(bin)] += weights[k];
    }
  }
  // Skipped positions add nothing to the sum, so a window partly off the image is still normalised
  // over the weights that counted.
  float sum = 0.0f;
  for (float b : histogram_) sum += b;
  // A zero sum leaves every bin at 0 rather than not-a-number.
  if (sum != 0.0f)
    for (float& b : histogram_) b /= sum;
  return histogram_.data();
}

float WindowHistogramModel::GetBin(int bin) const {
  if (bin < 0 || bin >= GetBinCount()) throw std::out_of_range("window model: bin " + std::to_string(bin));
  return histogram_[static_cast<size_t>(bin)];
}

// Index 0 stands both for a low value and for a position that lay off the image; the table does
// not tell them apart.
int WindowHistogramModel::GetBinIndex(int col, int row) const {
  if (col < 0 || col >= windowWidth_ || row < 0 || row >= windowHeight_)
    throw std::out_of_range("window model: position outside the window");
  return binIndex_[static_cast<size_t>(col) + static_cast<size_t>(row) * static_cast<size_t>(windowWidth_)];
}
