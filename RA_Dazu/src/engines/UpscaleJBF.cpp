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
#include "utils/race_handover.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vmo {
namespace {

// Runs are cut to this many pixels so the band spreads evenly over the workers.
constexpr int kSpanPixels = 64;
constexpr int kLanes = 8;
constexpr int kVote = 4;  // majority window radius
constexpr int kRowSlack = 16;  // bytes readable past a row of enlarged_ and snapshot_
constexpr uint8_t kUnsettled = 1;  // settle(): a pixel the alpha alone does not decide

// body(i) for i in [0, n) on the task pool, `grain` at a time. The pool's start and join are
// marked for the thread checker, which cannot see them in the distribution's TBB.
template <typename Body>
void OnPool(int n, int grain, const Body& body) {
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(tbb::blocked_range<int>(0, n, grain), [&](const tbb::blocked_range<int>& r) {
    HANDOVER_ACQUIRE(&handOver);
    for (int i = r.begin(); i < r.end(); ++i) body(i);
    HANDOVER_RELEASE(&handOver);
  });
  HANDOVER_ACQUIRE(&handOver);
}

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
  if (binarize_ && detail::JbfFmaAvailable()) chooseDecideMargin();
}

template <int W, int S>
void UpscaleJBF<W, S>::chooseDecideMargin() {
  // The one-channel tables are exp(c * d * d) by row, 2^(coef * d * d) with coef = c log2(e); the
  // approximation is held against every product of an entry and a tap. Relative error e on each
  // weight moves a mean of 8-bit values by at most 255 e / (1 - e); both sums' own rounding (64
  // terms) moves each mean by less than 0.005.
  const int rows = adaptiveRange_ ? 3 : 1;
  for (int r = 0; r < rows; ++r)
    coefs_[r] = (adaptiveRange_ ? -1.0f / (2.0f * sigmas_[r] * sigmas_[r]) : -1.0f / 7200.0f) * 1.44269504f;
  // The adaptive row grows with the spread: where it reaches each next row.
  for (int k = 0; k < 2; ++k) {
    spreadLimits_[k] = 256;
    for (int spread = 255; spread >= 0 && rowOfSpread_[spread] >= 256 * (k + 1); --spread) spreadLimits_[k] = spread;
  }
  for (int spread = 0; spread < 256 && adaptiveRange_; ++spread)
    if (rowOfSpread_[spread] != 256 * ((spread >= spreadLimits_[0]) + (spread >= spreadLimits_[1]))) return;
  logTaps_.clear();
  for (float tap : taps_) logTaps_.push_back(std::log2(tap));
  double worst = 0;
  for (size_t t = 0; t < taps_.size(); ++t)
    for (int r = 0; r < rows; ++r)
      for (int d0 = 0; d0 < 256; d0 += kLanes) {
        int32_t d[kLanes];
        float approx[kLanes];
        for (int l = 0; l < kLanes; ++l) d[l] = d0 + l;
        detail::JbfRangeWeights8Avx2(d, coefs_[r], logTaps_[t], approx);
        for (int l = 0; l < kLanes; ++l) {
          const double exact = greyTables_[size_t(256 * r + d0 + l)] * taps_[t];
          // Weights this small count for nothing next to the 1e-20 of total weight a decision needs.
          if (exact < 1e-30) {
            if (approx[l] > 1e-29f) return;
            continue;
          }
          worst = std::max(worst, std::abs(double(approx[l]) / exact - 1.0));
        }
      }
  if (worst > 1e-3) return;  // the exact sums decide everything
  decideMargin_ = float(0.02 + 300.0 * worst);
}

template <int W, int S>
void UpscaleJBF<W, S>::enlarge(const cv::Mat& alpha, cv::Size full, cv::Mat& out) {
  // The pictures the band's passes read in whole vectors may be read a little past a row's end.
  auto withSlack = [full](cv::Mat& rows, cv::Mat& view) {
    if (rows.rows != full.height || rows.cols != full.width + kRowSlack)
      rows.create(full.height, full.width + kRowSlack, CV_8UC1);
    view = rows.colRange(0, full.width);
  };
  withSlack(enlargedRows_, enlarged_);
  if (binarize_) withSlack(snapshotRows_, snapshot_);
  const int sy = full.height / alpha.rows, sx = full.width / alpha.cols;
  if (sy * alpha.rows != full.height || sx * alpha.cols != full.width) {
    cv::resize(alpha, enlarged_, full, 0, 0, cv::INTER_NEAREST);
    enlarged_.copyTo(out);
    if (binarize_) enlarged_.copyTo(snapshot_);
    return;
  }
  // Whole cells: each alpha row widened once, then copied to its rows of every picture.
  out.create(full, CV_8UC1);
  const size_t rowBytes = size_t(full.width);
  OnPool(alpha.rows, 4, [&](int i) {
    const uint8_t* src = alpha.ptr<uint8_t>(i);
    uint8_t* first = enlarged_.ptr<uint8_t>(sy * i);
    if (sx == 4) {
      for (int j = 0; j < alpha.cols; ++j) {
        const uint32_t four = uint32_t(src[j]) * 0x01010101u;
        std::memcpy(first + 4 * j, &four, 4);
      }
    } else {
      for (int j = 0; j < alpha.cols; ++j) std::memset(first + sx * j, src[j], size_t(sx));
    }
    for (int y = sy * i; y < sy * (i + 1); ++y) {
      if (y != sy * i) std::memcpy(enlarged_.ptr<uint8_t>(y), first, rowBytes);
      std::memcpy(out.ptr<uint8_t>(y), first, rowBytes);
      if (binarize_) std::memcpy(snapshot_.ptr<uint8_t>(y), first, rowBytes);
    }
  });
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
void UpscaleJBF<W, S>::settle(const Span& s, uint8_t* state) const {
  // A mean of samples all at 129 or more exceeds 128 whatever the weights (and all at 127 or less
  // stays below), rounding included; the pixel's own value counts for the weightless fallback.
  // Sampled rows' minimum and maximum by column, then across the sampled columns.
  constexpr int R = kRadius, kPad = kRowSlack;
  const int n = s.x1 - s.x0, width = n + 2 * R;
  uint8_t lo[kSpanPixels + 2 * kRadius + kPad], hi[kSpanPixels + 2 * kRadius + kPad];
  const uint8_t* top = enlarged_.ptr<uint8_t>(s.y - R) + s.x0 - R;
  // The top row with its slack, so every byte the vector passes read is set.
  std::memcpy(lo, top, size_t(width + kPad));
  std::memcpy(hi, top, size_t(width + kPad));
  for (int dy = -R + S; dy <= R; dy += S) {
    const uint8_t* r = enlarged_.ptr<uint8_t>(s.y + dy) + s.x0 - R;
    int i = 0;
#if defined(__SSE2__)
    // Up to 15 bytes past the window: the rows' slack and the arrays' padding.
    for (; i < width; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
      __m128i* l = reinterpret_cast<__m128i*>(lo + i);
      __m128i* h = reinterpret_cast<__m128i*>(hi + i);
      _mm_storeu_si128(l, _mm_min_epu8(_mm_loadu_si128(l), v));
      _mm_storeu_si128(h, _mm_max_epu8(_mm_loadu_si128(h), v));
    }
#endif
    for (; i < width; ++i) lo[i] = std::min(lo[i], r[i]), hi[i] = std::max(hi[i], r[i]);
  }
  const uint8_t* own = enlarged_.ptr<uint8_t>(s.y) + s.x0;
  int i = 0;
#if defined(__SSE2__)
  // Lanes past the run read the slack and the arrays' padding; state has room for their results.
  static_assert(kSpanPixels % 16 == 0, "whole vectors of state");
  for (; i < n; i += 16) {
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + i)), h = l;
    for (int k = 0; k <= 2 * R; k += S) {
      l = _mm_min_epu8(l, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i + k)));
      h = _mm_max_epu8(h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + i + k)));
    }
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(l, _mm_set1_epi8(char(129))), l);
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(h, _mm_set1_epi8(127)), h);
    // 255 where high, 0 where low, kUnsettled elsewhere
    const __m128i unsettled = _mm_andnot_si128(_mm_or_si128(high, low), _mm_set1_epi8(char(kUnsettled)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + i), _mm_or_si128(high, unsettled));
  }
#endif
  for (; i < n; ++i) {
    uint8_t l = own[i], h = own[i];
    for (int k = 0; k <= 2 * R; k += S) l = std::min(l, lo[i + k]), h = std::max(h, hi[i + k]);
    state[i] = l >= 129 ? 255 : (h <= 127 ? 0 : kUnsettled);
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
  uint8_t state[kSpanPixels];
  if (binarize_) settle(s, state);

  // Eight lanes at a time. A run of eight or more ends on a block that overlaps the one before
  // (recomputing the same values); a shorter one computes lanes past its end, whose windows must
  // still lie inside the row, and keeps only its own.
  const bool longRun = s.x1 - s.x0 >= kLanes;
  if (detail::JbfAvx2Available() && (longRun || s.x0 + kLanes - 1 + R < guide.cols)) {
    const int32_t* rowOfSpread = adaptiveRange_ ? rowOfSpread_ : nullptr;
    float means[kLanes];
    for (int x = s.x0; x < s.x1; x += kLanes) {
      const int bx = longRun ? std::min(x, s.x1 - kLanes) : x;
      const int lanes = std::min(kLanes, s.x1 - bx);
      if (binarize_) {
        // What the alpha settles needs no weights. Most of the rest is decided by approximate
        // weights; only means near the threshold are summed exactly.
        uint8_t* values = state + (bx - s.x0);
        const unsigned wanted = (1u << lanes) - 1u;
        unsigned known = 0;
        for (int l = 0; l < lanes; ++l) known |= unsigned(values[l] != kUnsettled) << l;
        if (known != wanted && decideMargin_ > 0) {
          uint8_t decided[kLanes];
          const unsigned more = detail::JbfDecided8Avx2<R, S>(g + bx, gStep, a + bx, aStep, logTaps_.data(), coefs_,
                                                              adaptiveRange_ ? spreadLimits_ : nullptr,
                                                              decideMargin_, decided);
          for (int l = 0; l < lanes; ++l)
            if ((more & ~known) >> l & 1u) values[l] = decided[l];
          known |= more & wanted;
        }
        if (known == wanted) {
          std::memcpy(o + bx, values, size_t(lanes));
          continue;
        }
      }
      detail::JbfMeans8Avx2<R, S>(g + bx, gStep, a + bx, aStep, taps_.data(), table, rowOfSpread, means);
      for (int l = 0; l < lanes; ++l) store(bx + l, means[l]);
    }
    return;
  }
  for (int x = s.x0; x < s.x1; ++x) {
    if (binarize_ && state[x - s.x0] != kUnsettled) {
      o[x] = state[x - s.x0];
      continue;
    }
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
  // Column sums of the nine snapshot rows (at most 9 * 255), then nine-column totals (below 2^15).
  static_assert(kVote == 4, "nine columns");
  constexpr int kPad = 8;
  uint16_t columns[kSpanPixels + 2 * kVote + kPad];
  const uint8_t* rows[2 * kVote + 1];
  const int x0 = s.x0 - kVote, n = s.x1 - s.x0, width = n + 2 * kVote;
  for (int p = -kVote; p <= kVote; ++p) rows[p + kVote] = snapshot_.ptr<uint8_t>(s.y + p) + x0;
  uint8_t* o = out.ptr<uint8_t>(s.y) + s.x0;
  int i = 0;
#if defined(__SSE2__)
  // Eight columns at a time, up to seven past the window (the rows' slack, the array's padding).
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < width; c += 8) {
    __m128i sum = zero;
    for (const uint8_t* r : rows)
      sum = _mm_add_epi16(sum, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + c)), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + c), sum);
  }
  // A run of eight or more ends on a block overlapping the one before.
  for (; n >= 8 && i < n; i += 8) {
    const int b = std::min(i, n - 8);
    __m128i total = zero;
    for (int k = 0; k <= 2 * kVote; ++k)
      total = _mm_add_epi16(total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + b + k)));
    const __m128i person = _mm_cmpgt_epi16(total, _mm_set1_epi16(10200));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + b), _mm_packs_epi16(person, person));
  }
  if (i >= n) return;
#else
  for (int c = 0; c < width; ++c) {
    int sum = 0;
    for (const uint8_t* r : rows) sum += r[c];
    columns[c] = uint16_t(sum);
  }
#endif
  for (; i < n; ++i) {
    int total = 0;
    for (int k = 0; k <= 2 * kVote; ++k) total += columns[i + k];
    o[i] = total > 10200 ? 255 : 0;
  }
}

template <int W, int S>
bool UpscaleJBF<W, S>::Process(const cv::Mat& alpha, const cv::Mat& guide, const cv::Mat& mask, cv::Mat& out) {
  if (alpha.empty() || alpha.type() != CV_8UC1 || mask.empty() || mask.type() != CV_8UC1 || guide.empty() ||
      guide.depth() != CV_8U || guide.rows < mask.rows || guide.cols < mask.cols || guide.rows >= 65536 ||
      guide.cols >= 65536)
    return false;

  enlarge(alpha, guide.size(), out);
  buildSpans(mask, guide.size());
  const int n = int(spans_.size());

  // Binarized, the refined values go to the snapshot the majority vote reads, and the vote to out.
  cv::Mat& refined = binarize_ ? snapshot_ : out;
  const int channels = guide.channels();
  if (channels == 1 || channels == 3) {
    OnPool(n, 1, [&](int e) {
      if (channels == 1)
        refineGrey(spans_[size_t(e)], refined, guide);
      else
        refineColour(spans_[size_t(e)], refined, guide);
    });
  }
  if (binarize_) {
    OnPool(n, 1, [&](int e) { majority(spans_[size_t(e)], out); });
  }
  return true;
}

template class UpscaleJBF<15, 1>;
template class UpscaleJBF<15, 2>;

}  // namespace vmo
