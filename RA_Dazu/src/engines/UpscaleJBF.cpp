// Joint-bilateral alpha upscaling: precomputed spatial kernel and range tables, TBB over the band.
#include "engines/UpscaleJBF.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vmo {

template <int W, int S>
UpscaleJBF<W, S>::UpscaleJBF(bool adaptiveRange, bool binarize) : adaptiveRange_(adaptiveRange), binarize_(binarize) {
  if (adaptiveRange_) {
    sigmaSpatial_ = 5.0f;
    sigmas_[0] = 15.0f, sigmas_[1] = 40.0f, sigmas_[2] = 60.0f;
    thresholds_[0] = (sigmas_[0] + sigmas_[1]) / 2;
    thresholds_[1] = (sigmas_[1] + sigmas_[2]) / 2;
    // Only entries 0..255 are ever read (absolute 8-bit differences).
    adaptiveTables_.create(3, 256, CV_32F);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 256; ++i)
        adaptiveTables_.at<float>(k, i) = std::exp(-float(i) * float(i) / (2.0f * sigmas_[k] * sigmas_[k]));
  } else {
    sigmaSpatial_ = 15.0f;
  }
  // The fixed table also serves three-channel guides of an adaptive object.
  range_.resize(kRangeEntries);
  for (int k = 0; k < kRangeEntries; ++k) range_[k] = std::exp(-float(k) / 7200.0f);

  const int n = W | 1, c = (n - 1) / 2;
  kernel_.create(n, n, CV_32F);
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float v = std::exp(-float((i - c) * (i - c) + (j - c) * (j - c)) / (2.0f * sigmaSpatial_ * sigmaSpatial_));
      kernel_.at<float>(i, j) = v;
      sum += v;
    }
  if (sum != 0) kernel_ *= 1.0 / sum;
}

template <int W, int S>
const float* UpscaleJBF<W, S>::adaptiveRow(const cv::Mat& guide, int y, int x) const {
  int hi = 0, lo = 255;
  for (int p : {-kRadius, 0, kRadius})
    for (int q : {-kRadius, 0, kRadius}) {
      const int v = guide.ptr<uint8_t>(y + p)[x + q];
      hi = std::max(hi, v), lo = std::min(lo, v);
    }
  const float s = std::clamp(float((hi - lo) / 6), sigmas_[0], sigmas_[2]);
  const int row = s < thresholds_[0] ? 0 : (s < thresholds_[1] ? 1 : 2);
  return adaptiveTables_.ptr<float>(row);
}

template <int W, int S>
float UpscaleJBF<W, S>::weightedMean(const cv::Mat& guide, int y, int x) const {
  const int R = kRadius;
  float sum = 0, total = 0;
  if (guide.channels() == 1) {
    const int c = guide.ptr<uint8_t>(y)[x];
    const float* adaptive = adaptiveRange_ ? adaptiveRow(guide, y, x) : nullptr;
    for (int dy = -R; dy <= R; dy += S) {
      const uint8_t* g = guide.ptr<uint8_t>(y + dy);
      const uint8_t* a = enlarged_.ptr<uint8_t>(y + dy);
      const float* k = kernel_.ptr<float>(dy + R);
      for (int dx = -R; dx <= R; dx += S) {
        const int diff = c - g[x + dx];
        const float kr = adaptive ? adaptive[std::abs(diff)] : range_[diff * diff];
        const float w = kr * k[dx + R];
        sum += a[x + dx] * w;
        total += w;
      }
    }
  } else {
    const uint8_t* p = guide.ptr<uint8_t>(y) + 3 * x;
    for (int dy = -R; dy <= R; dy += S) {
      const uint8_t* g = guide.ptr<uint8_t>(y + dy);
      const uint8_t* a = enlarged_.ptr<uint8_t>(y + dy);
      const float* k = kernel_.ptr<float>(dy + R);
      for (int dx = -R; dx <= R; dx += S) {
        const uint8_t* q = g + 3 * (x + dx);
        const int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        // Squares past the table weigh as its last entry (about 1e-12).
        const float kr = range_[std::min(d * d, kRangeEntries - 1)];
        const float w = kr * k[dx + R];
        sum += a[x + dx] * w;
        total += w;
      }
    }
  }
  return total > 0 ? sum / total : float(enlarged_.ptr<uint8_t>(y)[x]);
}

template <int W, int S>
bool UpscaleJBF<W, S>::Process(const cv::Mat& alpha, const cv::Mat& guide, const cv::Mat& mask, cv::Mat& out) {
  if (alpha.empty() || alpha.type() != CV_8UC1 || mask.empty() || mask.type() != CV_8UC1 || guide.empty() ||
      guide.depth() != CV_8U || guide.rows < mask.rows || guide.cols < mask.cols || guide.rows >= 65536 ||
      guide.cols >= 65536)
    return false;

  cv::resize(alpha, enlarged_, guide.size(), 0, 0, cv::INTER_NEAREST);
  rows_.create(guide.size(), CV_16UC1);
  cols_.create(guide.size(), CV_16UC1);
  enlarged_.copyTo(out);

  const int sy = guide.rows / mask.rows, sx = guide.cols / mask.cols;
  const int rowMargin = int(std::ceil(float(kRadius) / float(sy)));
  const int colMargin = int(std::ceil(float(kRadius) / float(sx)));
  uint16_t* ry = rows_.ptr<uint16_t>();
  uint16_t* rx = cols_.ptr<uint16_t>();
  int n = 0;
  for (int i = rowMargin; i < mask.rows - rowMargin; ++i) {
    const uint8_t* m = mask.ptr<uint8_t>(i);
    for (int j = colMargin; j < mask.cols - colMargin; ++j) {
      if (!m[j]) continue;
      for (int y = sy * i; y < sy * (i + 1); ++y)
        for (int x = sx * j; x < sx * (j + 1); ++x) {
          ry[n] = uint16_t(y);
          rx[n] = uint16_t(x);
          ++n;
        }
    }
  }

  const int channels = guide.channels();
  if (channels == 1 || channels == 3) {
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
      for (int e = r.begin(); e < r.end(); ++e) {
        const int y = ry[e], x = rx[e];
        const float v = weightedMean(guide, y, x);
        out.ptr<uint8_t>(y)[x] = binarize_ ? (v > 128.0f ? 255 : 0) : uint8_t(v);
      }
    });
  }
  if (binarize_) {
    out.copyTo(snapshot_);
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
      for (int e = r.begin(); e < r.end(); ++e) {
        const int y = ry[e], x = rx[e];
        int total = 0;
        for (int p = -4; p <= 4 && total <= 10200; ++p) {
          const uint8_t* s = snapshot_.ptr<uint8_t>(y + p);
          for (int q = -4; q <= 4; ++q) total += s[x + q];
        }
        out.ptr<uint8_t>(y)[x] = total > 10200 ? 255 : 0;
      }
    });
  }
  return true;
}

template class UpscaleJBF<15, 1>;
template class UpscaleJBF<15, 2>;

}  // namespace vmo
