// Joint-bilateral alpha upscaling: precomputed spatial kernel and range tables, TBB over row runs
// of the band, eight pixels at a time where the processor has AVX2.
#include "engines/UpscaleJBF.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engines/UpscaleJBF_avx2.h"

namespace vmo {
namespace {

// Runs are cut to this many pixels so the band spreads evenly over the workers.
constexpr int kSpanPixels = 64;
constexpr int kLanes = 8;
constexpr int kVote = 4;  // majority window radius

}  // namespace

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
    greyTables_.assign(adaptiveTables_.ptr<float>(), adaptiveTables_.ptr<float>() + 3 * 256);
    // The row follows from the integer spread of the nine probe values alone.
    for (int spread = 0; spread < 256; ++spread) {
      const float s = std::clamp(float(spread / 6), sigmas_[0], sigmas_[2]);
      rowOfSpread_[spread] = 256 * (s < thresholds_[0] ? 0 : (s < thresholds_[1] ? 1 : 2));
    }
  } else {
    sigmaSpatial_ = 15.0f;
  }
  // The fixed table also serves three-channel guides of an adaptive object.
  range_.resize(kRangeEntries);
  for (int k = 0; k < kRangeEntries; ++k) range_[k] = std::exp(-float(k) / 7200.0f);
  if (!adaptiveRange_) {
    greyTables_.resize(256);
    for (int i = 0; i < 256; ++i) greyTables_[i] = range_[i * i];
  }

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
  for (int dy = -kRadius; dy <= kRadius; dy += S)
    for (int dx = -kRadius; dx <= kRadius; dx += S) taps_.push_back(kernel_.at<float>(dy + kRadius, dx + kRadius));
}

template <int W, int S>
void UpscaleJBF<W, S>::buildSpans(const cv::Mat& mask, cv::Size full) {
  spans_.clear();
  const int sy = full.height / mask.rows, sx = full.width / mask.cols;
  const int rowMargin = int(std::ceil(float(kRadius) / float(sy)));
  const int colMargin = int(std::ceil(float(kRadius) / float(sx)));
  for (int i = rowMargin; i < mask.rows - rowMargin; ++i) {
    const uint8_t* m = mask.ptr<uint8_t>(i);
    for (int j = colMargin; j < mask.cols - colMargin;) {
      if (!m[j]) {
        ++j;
        continue;
      }
      int end = j;
      while (end < mask.cols - colMargin && m[end]) ++end;
      for (int y = sy * i; y < sy * (i + 1); ++y)
        for (int x = sx * j; x < sx * end; x += kSpanPixels)
          spans_.push_back({uint16_t(y), uint16_t(x), uint16_t(std::min(x + kSpanPixels, sx * end))});
      j = end;
    }
  }
}

template <int W, int S>
void UpscaleJBF<W, S>::refineGrey(const Span& s, cv::Mat& out, const cv::Mat& guide) const {
  constexpr int R = kRadius;
  const ptrdiff_t gStep = ptrdiff_t(guide.step[0]), aStep = ptrdiff_t(enlarged_.step[0]);
  const uint8_t* g = guide.ptr<uint8_t>(s.y);
  const uint8_t* a = enlarged_.ptr<uint8_t>(s.y);
  uint8_t* o = out.ptr<uint8_t>(s.y);
  const float* table = greyTables_.data();
  auto rowAt = [&](int x) {
    if (!adaptiveRange_) return 0;
    int hi = 0, lo = 255;
    for (int p : {-R, 0, R})
      for (int q : {-R, 0, R}) {
        const int v = g[p * gStep + x + q];
        hi = std::max(hi, v), lo = std::min(lo, v);
      }
    return rowOfSpread_[hi - lo];
  };
  auto store = [&](int x, float v) { o[x] = binarize_ ? (v > 128.0f ? 255 : 0) : uint8_t(v); };

  // Eight lanes at a time. A run of eight or more ends on a block that overlaps the one before
  // (recomputing the same values); a shorter one computes lanes past its end, whose windows must
  // still lie inside the row, and keeps only its own.
  const bool longRun = s.x1 - s.x0 >= kLanes;
  if (detail::JbfAvx2Available() && (longRun || s.x0 + kLanes - 1 + R < guide.cols)) {
    const int32_t* rowOfSpread = adaptiveRange_ ? rowOfSpread_ : nullptr;
    float means[kLanes];
    for (int x = s.x0; x < s.x1; x += kLanes) {
      const int bx = longRun ? std::min(x, s.x1 - kLanes) : x;
      detail::JbfMeans8Avx2<R, S>(g + bx, gStep, a + bx, aStep, taps_.data(), table, rowOfSpread, means);
      for (int l = 0; l < kLanes && bx + l < s.x1; ++l) store(bx + l, means[l]);
    }
    return;
  }
  for (int x = s.x0; x < s.x1; ++x) {
    const int c = g[x];
    const float* t = table + rowAt(x);
    const float* k = taps_.data();
    float sum = 0, total = 0;
    for (int dy = -R; dy <= R; dy += S) {
      const uint8_t* gr = g + dy * gStep;
      const uint8_t* ar = a + dy * aStep;
      for (int dx = -R; dx <= R; dx += S) {
        const float w = t[std::abs(c - gr[x + dx])] * *k++;
        sum += ar[x + dx] * w;
        total += w;
      }
    }
    store(x, total > 0 ? sum / total : float(a[x]));
  }
}

template <int W, int S>
float UpscaleJBF<W, S>::colourMean(const cv::Mat& guide, int y, int x) const {
  constexpr int R = kRadius;
  float sum = 0, total = 0;
  const uint8_t* p = guide.ptr<uint8_t>(y) + 3 * x;
  const float* k = taps_.data();
  for (int dy = -R; dy <= R; dy += S) {
    const uint8_t* g = guide.ptr<uint8_t>(y + dy);
    const uint8_t* a = enlarged_.ptr<uint8_t>(y + dy);
    for (int dx = -R; dx <= R; dx += S) {
      const uint8_t* q = g + 3 * (x + dx);
      const int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      // Squares past the table weigh as its last entry (about 1e-12).
      const float w = range_[std::min(d * d, kRangeEntries - 1)] * *k++;
      sum += a[x + dx] * w;
      total += w;
    }
  }
  return total > 0 ? sum / total : float(enlarged_.ptr<uint8_t>(y)[x]);
}

template <int W, int S>
void UpscaleJBF<W, S>::refineColour(const Span& s, cv::Mat& out, const cv::Mat& guide) const {
  uint8_t* o = out.ptr<uint8_t>(s.y);
  for (int x = s.x0; x < s.x1; ++x) {
    const float v = colourMean(guide, s.y, x);
    o[x] = binarize_ ? (v > 128.0f ? 255 : 0) : uint8_t(v);
  }
}

template <int W, int S>
void UpscaleJBF<W, S>::majority(const Span& s, cv::Mat& out) const {
  // Column sums of the nine snapshot rows, then a running nine-column total along the run.
  int columns[kSpanPixels + 2 * kVote];
  const int x0 = s.x0 - kVote, width = s.x1 - s.x0 + 2 * kVote;
  std::fill_n(columns, width, 0);
  for (int p = -kVote; p <= kVote; ++p) {
    const uint8_t* r = snapshot_.ptr<uint8_t>(s.y + p) + x0;
    for (int i = 0; i < width; ++i) columns[i] += r[i];
  }
  uint8_t* o = out.ptr<uint8_t>(s.y);
  int total = 0;
  for (int i = 0; i < 2 * kVote; ++i) total += columns[i];
  for (int x = s.x0; x < s.x1; ++x) {
    const int i = x - x0;
    total += columns[i + kVote];
    o[x] = total > 10200 ? 255 : 0;
    total -= columns[i - kVote];
  }
}

template <int W, int S>
bool UpscaleJBF<W, S>::Process(const cv::Mat& alpha, const cv::Mat& guide, const cv::Mat& mask, cv::Mat& out) {
  if (alpha.empty() || alpha.type() != CV_8UC1 || mask.empty() || mask.type() != CV_8UC1 || guide.empty() ||
      guide.depth() != CV_8U || guide.rows < mask.rows || guide.cols < mask.cols || guide.rows >= 65536 ||
      guide.cols >= 65536)
    return false;

  cv::resize(alpha, enlarged_, guide.size(), 0, 0, cv::INTER_NEAREST);
  enlarged_.copyTo(out);
  buildSpans(mask, guide.size());
  const int n = int(spans_.size());

  const int channels = guide.channels();
  if (channels == 1 || channels == 3) {
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
      for (int e = r.begin(); e < r.end(); ++e) {
        if (channels == 1)
          refineGrey(spans_[size_t(e)], out, guide);
        else
          refineColour(spans_[size_t(e)], out, guide);
      }
    });
  }
  if (binarize_) {
    out.copyTo(snapshot_);
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
      for (int e = r.begin(); e < r.end(); ++e) majority(spans_[size_t(e)], out);
    });
  }
  return true;
}

template class UpscaleJBF<15, 1>;
template class UpscaleJBF<15, 2>;

}  // namespace vmo
