// ChromaHistogram: neighbour votes over the 32 x 32 grid.
#include "modules/ChromaHistogram.h"

#include <opencv2/core/utility.hpp>

// Spreads each sample over its bin and the neighbours inside the grid, while the total grows by
// the votes really cast: 7 inside, 6 at an edge, 5 in a corner.
ChromaHistogram::ChromaHistogram()
    : bins(1, kBins, CV_32F, cv::Scalar(0)),
      binData(bins.ptr<float>()),
      simd(cv::checkHardwareSupport(CV_CPU_AVX2) || cv::checkHardwareSupport(CV_CPU_NEON)) {}

void ChromaHistogram::AddSample(uint32_t value) {
  const int f = static_cast<int>((value >> 3) & 31u);
  const int s = static_cast<int>((value >> 11) & 31u);
  float votes = 3.0f;
  binData[s * kSide + f] += 3.0f;
  if (s > 0) binData[(s - 1) * kSide + f] += 1.0f, votes += 1.0f;
  if (s < kSide - 1) binData[(s + 1) * kSide + f] += 1.0f, votes += 1.0f;
  if (f > 0) binData[s * kSide + f - 1] += 1.0f, votes += 1.0f;
  if (f < kSide - 1) binData[s * kSide + f + 1] += 1.0f, votes += 1.0f;
  total += votes;
}

void ChromaHistogram::Clear() {
  // Fills the existing storage in place, so binData stays valid.
  bins.setTo(cv::Scalar(0));
  total = 0.0f;
}
