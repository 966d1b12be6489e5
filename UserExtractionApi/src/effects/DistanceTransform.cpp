// Felzenszwalb and Huttenlocher's distance transform: squared distances down each column, then
// the lower envelope of parabolas along each row. The float arithmetic follows OpenCV's precise
// transform step for step, so the distances are the same to the last bit.
#include "effects/DistanceTransform.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr float kInf = 1e15f;
}

void DistanceTransform::Run(const cv::Mat& mask, cv::Mat& distance) {
  CV_Assert(mask.type() == CV_8UC1);
  const int rows = mask.rows, cols = mask.cols;
  distance.create(mask.size(), CV_32FC1);
  if (rows == 0 || cols == 0) return;
  const size_t longest = static_cast<size_t>(std::max(rows, cols));
  if (squares_.size() < longest) {
    squares_.resize(longest);
    halves_.resize(longest);
    for (size_t k = 0; k < longest; ++k) {
      squares_[k] = static_cast<float>(k * k);
      halves_[k] = k == 0 ? 0.0f : static_cast<float>(0.5 / static_cast<double>(k));
    }
  }
  for (Envelope& e : envelopes_) {
    e.f.resize(static_cast<size_t>(cols));
    e.z.resize(static_cast<size_t>(cols) + 1);
    e.v.resize(static_cast<size_t>(cols));
  }
  columns(mask, distance);
  const int bands = std::min(kBands, rows);
  tbb::parallel_for(tbb::blocked_range<int>(0, bands, 1), [&](const tbb::blocked_range<int>& r) {
    for (int band = r.begin(); band != r.end(); ++band) {
      Envelope& e = envelopes_[static_cast<size_t>(band)];
      for (int y = rows * band / bands; y < rows * (band + 1) / bands; ++y) row(distance.ptr<float>(y), cols, e);
    }
  });
}

void DistanceTransform::columns(const cv::Mat& mask, cv::Mat& distance) {
  // Squared distance to the nearest zero in the same column, row by row for the cache: first the
  // nearest at or below, then the nearest either way; a column without a zero is "infinite".
  const int rows = mask.rows, cols = mask.cols;
  const size_t w = static_cast<size_t>(cols);
  below_.resize(w * static_cast<size_t>(rows));
  above_.assign(w, rows);
  for (int y = rows - 1; y >= 0; --y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    int* d = below_.data() + static_cast<size_t>(y) * w;
    const int* next = y + 1 < rows ? d + w : nullptr;
    for (size_t x = 0; x < w; ++x) d[x] = m[x] == 0 ? 0 : std::min((next ? next[x] : rows) + 1, rows);
  }
  int* up = above_.data();
  for (int y = 0; y < rows; ++y) {
    const int* d = below_.data() + static_cast<size_t>(y) * w;
    float* out = distance.ptr<float>(y);
    for (size_t x = 0; x < w; ++x) {
      const int near = std::min(std::min(up[x] + 1, rows), d[x]);
      up[x] = near;
      out[x] = near < rows ? squares_[static_cast<size_t>(near)] : kInf;
    }
  }
}

void DistanceTransform::row(float* d, int cols, Envelope& e) const {
  const float* sq = squares_.data();
  const float* half = halves_.data();
  float* f = e.f.data();
  float* z = e.z.data();
  int* v = e.v.data();
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  f[0] = d[0];
  int k = 0;
  for (int q = 1; q < cols; ++q) {
    const float fq = d[q];
    f[q] = fq;
    for (;; --k) {
      const int p = v[k];
      const float s = (fq + sq[q] - f[p] - sq[p]) * half[q - p];
      if (s > z[k]) {
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kInf;
        break;
      }
    }
  }
  k = 0;
  for (int q = 0; q < cols; ++q) {
    while (z[k + 1] < static_cast<float>(q)) ++k;
    const int p = v[k];
    d[q] = std::sqrt(sq[std::abs(q - p)] + f[p]);
  }
}
