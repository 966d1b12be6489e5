// Area shrink in two separable passes (rows first, over whole picture rows, then columns), with
// the cell weights of cv::resize's INTER_AREA, so the network sees the same averages unrounded.
#include "engine/input_scaler.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/conv_kernels.h"
#include "engine/row_bands.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo::ml {

namespace {

constexpr float kByteToUnitScale = 1.0f / 255.0f;

#if defined(__x86_64__)
// Where the kernels' x86-64-v3 clones run, the two passes below give their values to the bit:
// the same products, multiply-adds (fused, as those clones fuse them) and sums in the same order,
// with the picture rows of a cell weighed in one pass over the row rather than one pass per row.
constexpr int kMaxFusedTaps = 64;  // picture rows per output row the fused passes take; more go the plain way

__attribute__((target("avx2,fma"))) inline __m256 Bytes8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The values from i to n one at a time, with the vector passes' steps.
__attribute__((target("avx2,fma"))) inline void WeighRowsTail(float* acc, const uint8_t* const* rows, const float* w,
                                                               int count, size_t i, size_t n) {
  for (; i < n; ++i) {
    __m128 a = _mm_mul_ss(_mm_set_ss(w[0]), _mm_set_ss(static_cast<float>(rows[0][i])));
    for (int k = 1; k < count; ++k) a = _mm_fmadd_ss(_mm_set_ss(w[k]), _mm_set_ss(static_cast<float>(rows[k][i])), a);
    acc[i] = _mm_cvtss_f32(a);
  }
}

// acc[i] = w[0] * rows[0][i], then + w[k] * rows[k][i] for k = 1 .. count - 1, one fused step each.
__attribute__((target("avx2,fma"))) void WeighRowsAvx2(float* acc, const uint8_t* const* rows, const float* w,
                                                        int count, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 a = _mm256_mul_ps(_mm256_set1_ps(w[0]), Bytes8(rows[0] + i));
    __m256 b = _mm256_mul_ps(_mm256_set1_ps(w[0]), Bytes8(rows[0] + i + 8));
    for (int k = 1; k < count; ++k) {
      const __m256 wk = _mm256_set1_ps(w[k]);
      a = _mm256_fmadd_ps(wk, Bytes8(rows[k] + i), a);
      b = _mm256_fmadd_ps(wk, Bytes8(rows[k] + i + 8), b);
    }
    _mm256_storeu_ps(acc + i, a);
    _mm256_storeu_ps(acc + i + 8, b);
  }
  WeighRowsTail(acc, rows, w, count, i, n);
}

// WeighRowsAvx2 for a fixed number of cell rows, their pointers and weights held in registers.
// Consecutive output rows mostly share a picture row (the last of one, the first of the next): with
// kHeldIn the first row comes as the floats the previous output row kept, with kKeep the last row's
// floats are kept in `held` for the next. A byte's float is exact, so the products are the same.
// `held` may be read and written in one call: each step reads its values before it writes them.
template <int N, bool kHeldIn, bool kKeep>
__attribute__((target("avx2,fma"))) void WeighRowsFixedAvx2(float* acc, const uint8_t* const* rows, const float* w, size_t n,
                                                             float* held) {
  static_assert(N >= 2, "a kept row is not the first");
  const uint8_t* row[N];
  __m256 wk[N];
  for (int k = 0; k < N; ++k) {
    row[k] = rows[k];
    wk[k] = _mm256_set1_ps(w[k]);
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 a, b;
    if constexpr (kHeldIn) {
      a = _mm256_mul_ps(wk[0], _mm256_loadu_ps(held + i));
      b = _mm256_mul_ps(wk[0], _mm256_loadu_ps(held + i + 8));
    } else {
      a = _mm256_mul_ps(wk[0], Bytes8(row[0] + i));
      b = _mm256_mul_ps(wk[0], Bytes8(row[0] + i + 8));
    }
#pragma GCC unroll 16
    for (int k = 1; k < N; ++k) {
      const __m256 lo = Bytes8(row[k] + i), hi = Bytes8(row[k] + i + 8);
      if (kKeep && k == N - 1) {
        _mm256_storeu_ps(held + i, lo);
        _mm256_storeu_ps(held + i + 8, hi);
      }
      a = _mm256_fmadd_ps(wk[k], lo, a);
      b = _mm256_fmadd_ps(wk[k], hi, b);
    }
    _mm256_storeu_ps(acc + i, a);
    _mm256_storeu_ps(acc + i + 8, b);
  }
  if constexpr (kKeep)
    for (size_t j = i; j < n; ++j) held[j] = static_cast<float>(row[N - 1][j]);
  WeighRowsTail(acc, rows, w, N, i, n);
}

using FixedRowsFn = void (*)(float*, const uint8_t* const*, const float*, size_t, float*);

template <int N>
constexpr FixedRowsFn kFixedRowsForms[2][2] = {{WeighRowsFixedAvx2<N, false, false>, WeighRowsFixedAvx2<N, false, true>},
                                               {WeighRowsFixedAvx2<N, true, false>, WeighRowsFixedAvx2<N, true, true>}};

// The fixed form for `count` rows (2 to 8: camera pictures to the models' sizes), held and kept
// rows as asked; none for other counts.
FixedRowsFn FixedRowsForm(int count, bool heldIn, bool keep) {
  switch (count) {
    case 2: return kFixedRowsForms<2>[heldIn][keep];
    case 3: return kFixedRowsForms<3>[heldIn][keep];
    case 4: return kFixedRowsForms<4>[heldIn][keep];
    case 5: return kFixedRowsForms<5>[heldIn][keep];
    case 6: return kFixedRowsForms<6>[heldIn][keep];
    case 7: return kFixedRowsForms<7>[heldIn][keep];
    case 8: return kFixedRowsForms<8>[heldIn][keep];
    default: return nullptr;
  }
}

// WeighRowsAvx2 sixteen values a step, for processors with 512-bit vectors: the same products and
// fused steps per value, so the same sums to the bit.
__attribute__((target("avx512f,avx2,fma"))) inline __m512 Bytes16(const uint8_t* p) {
  // The zero-masked forms: the plain ones start from an undefined register, which GCC 12 warns of.
  const __m512i whole = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm512_maskz_cvtepi32_ps(0xFFFF, whole);
}

__attribute__((target("avx512f,avx2,fma"))) void WeighRowsAvx512(float* acc, const uint8_t* const* rows, const float* w,
                                                                  int count, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m512 a = _mm512_mul_ps(_mm512_set1_ps(w[0]), Bytes16(rows[0] + i));
    __m512 b = _mm512_mul_ps(_mm512_set1_ps(w[0]), Bytes16(rows[0] + i + 16));
    for (int k = 1; k < count; ++k) {
      const __m512 wk = _mm512_set1_ps(w[k]);
      a = _mm512_fmadd_ps(wk, Bytes16(rows[k] + i), a);
      b = _mm512_fmadd_ps(wk, Bytes16(rows[k] + i + 16), b);
    }
    _mm512_storeu_ps(acc + i, a);
    _mm512_storeu_ps(acc + i + 16, b);
  }
  WeighRowsTail(acc, rows, w, count, i, n);
}

// The column pass of one output row straight into the network's input: each pixel's weighted
// cells (one four-float load per cell), times 1/255, as R G B. `row` has one readable float past
// its last pixel. Interleaved pixels but a row's last are stored as four floats, the fourth
// overwritten by the next pixel; no store reaches past the row.
__attribute__((target("avx2,fma"))) void WeighColumnsAvx2(const float* row, const int* first, const float* w, int taps,
                                                           int width, float* r, float* g, float* b, bool interleaved) {
  const __m128 unit = _mm_set1_ps(kByteToUnitScale);
  for (int x = 0; x < width; ++x) {
    const float* s = row + static_cast<size_t>(first[x]) * 3;
    const float* wx = w + static_cast<size_t>(x) * taps;
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < taps; ++k, s += 3) sum = _mm_fmadd_ps(_mm_set1_ps(wx[k]), _mm_loadu_ps(s), sum);
    const __m128 bgr = _mm_mul_ps(sum, unit);
    if (interleaved && x + 1 < width) {
      _mm_storeu_ps(r + static_cast<size_t>(x) * 3, _mm_shuffle_ps(bgr, bgr, _MM_SHUFFLE(3, 0, 1, 2)));
      continue;
    }
    alignas(16) float v[4];
    _mm_store_ps(v, bgr);
    const size_t at = interleaved ? static_cast<size_t>(x) * 3 : static_cast<size_t>(x);
    b[at] = v[0];
    g[at] = v[1];
    r[at] = v[2];
  }
}

// WeighColumnsAvx2 two pixels a vector, one per 128-bit lane: the same cells, weights and fused
// steps per value, so the same sums to the bit. `pairs` holds each pair of pixels' weights,
// [pair][tap][pixel][4 copies]. Only interleaved output; a pixel past the last whole pair, and the
// last pair when its second pixel is the row's last (whose fourth float would fall past the row),
// go the one-pixel way. kTaps, where not 0, is `taps` known at compile time (an unrolled form);
// with kSamePairs every pair has the first pair's weights (a whole or half-whole ratio of columns),
// which then stay in registers.
template <int kTaps, bool kSamePairs = false>
__attribute__((target("avx2,fma"))) void WeighColumnPairsAvx2(const float* row, const int* first, const float* w,
                                                               const float* pairs, int taps, int width, float* r) {
  static_assert(!kSamePairs || kTaps > 0, "weights in registers need a fixed tap count");
  if constexpr (kTaps > 0) taps = kTaps;
  __m256 same[kSamePairs ? kTaps : 1];
  if constexpr (kSamePairs)
    for (int k = 0; k < kTaps; ++k) same[k] = _mm256_loadu_ps(pairs + 8 * k);
  const __m256 unit = _mm256_set1_ps(kByteToUnitScale);
  int x = 0;
  for (; x + 2 < width; x += 2) {
    const float* s0 = row + static_cast<size_t>(first[x]) * 3;
    const float* s1 = row + static_cast<size_t>(first[x + 1]) * 3;
    const float* wk = pairs + static_cast<size_t>(x) * taps * 4;
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int k = 0; k < (kTaps > 0 ? kTaps : taps); ++k, wk += 8)
      sum = _mm256_fmadd_ps(kSamePairs ? same[k] : _mm256_loadu_ps(wk), _mm256_loadu2_m128(s1 + 3 * k, s0 + 3 * k), sum);
    // B G R _ per lane to R G B _; the second pixel's store overwrites the first's fourth float.
    const __m256 rgb = _mm256_permute_ps(_mm256_mul_ps(sum, unit), _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_ps(r + static_cast<size_t>(x) * 3, _mm256_castps256_ps128(rgb));
    _mm_storeu_ps(r + static_cast<size_t>(x) * 3 + 3, _mm256_extractf128_ps(rgb, 1));
  }
  if (x < width)
    WeighColumnsAvx2(row, first + x, w + static_cast<size_t>(x) * taps, taps, width - x, r + static_cast<size_t>(x) * 3,
                     r + static_cast<size_t>(x) * 3 + 1, r + static_cast<size_t>(x) * 3 + 2, true);
}

// WeighColumnsAvx2 four pixels a vector where 512-bit vectors run, one pixel per 128-bit lane: the
// same cells, weights and fused steps per value, so the same sums to the bit. `wide` holds each
// group of four pixels' weights, [group][tap][pixel][4 copies]. Only interleaved output; pixels
// past the last whole group go the eight-wide way.
__attribute__((target("avx512f,avx2,fma"))) void WeighColumnsAvx512(const float* row, const int* first, const float* w,
                                                                     const float* wide, int taps, int width, float* r) {
  const __m512 unit = _mm512_set1_ps(kByteToUnitScale);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const float* s0 = row + static_cast<size_t>(first[x]) * 3;
    const float* s1 = row + static_cast<size_t>(first[x + 1]) * 3;
    const float* s2 = row + static_cast<size_t>(first[x + 2]) * 3;
    const float* s3 = row + static_cast<size_t>(first[x + 3]) * 3;
    const float* wk = wide + static_cast<size_t>(x) * taps * 4;
    __m512 sum = _mm512_setzero_ps();
    for (int k = 0; k < taps; ++k, wk += 16) {
      __m512 v = _mm512_zextps128_ps512(_mm_loadu_ps(s0 + 3 * k));
      v = _mm512_insertf32x4(v, _mm_loadu_ps(s1 + 3 * k), 1);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(s2 + 3 * k), 2);
      v = _mm512_insertf32x4(v, _mm_loadu_ps(s3 + 3 * k), 3);
      sum = _mm512_fmadd_ps(_mm512_loadu_ps(wk), v, sum);
    }
    // B G R _ per lane to R G B, the four pixels' twelve values packed together (zero-masked
    // forms, as for Bytes16).
    const __m512 rgb = _mm512_maskz_permute_ps(0xFFFF, _mm512_mul_ps(sum, unit), _MM_SHUFFLE(3, 0, 1, 2));
    _mm512_mask_storeu_ps(r + static_cast<size_t>(x) * 3, 0x0FFF, _mm512_maskz_compress_ps(0x7777, rgb));
  }
  if (x < width)
    WeighColumnsAvx2(row, first + x, w + static_cast<size_t>(x) * taps, taps, width - x, r + static_cast<size_t>(x) * 3,
                     r + static_cast<size_t>(x) * 3 + 1, r + static_cast<size_t>(x) * 3 + 2, true);
}
#endif

}  // namespace

void InputScaler::BuildAxis(int in, int out, AxisTable& table) {
  // The cell of output position d covers [d * scale, (d + 1) * scale) of the source; partly
  // covered source cells weigh by their covered fraction (the same thresholds as cv::resize).
  const double scale = static_cast<double>(in) / out;
  std::vector<std::vector<std::pair<int, float>>> cells(static_cast<size_t>(out));
  for (int d = 0; d < out; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(scale, in - f1);
    int s2 = static_cast<int>(std::floor(f2));
    int s1 = static_cast<int>(std::ceil(f1));
    s2 = std::min(s2, in - 1);
    s1 = std::min(s1, s2);
    auto& c = cells[static_cast<size_t>(d)];
    if (s1 - f1 > 1e-3) c.emplace_back(s1 - 1, static_cast<float>((s1 - f1) / cell));
    for (int s = s1; s < s2; ++s) c.emplace_back(s, static_cast<float>(1.0 / cell));
    if (f2 - s2 > 1e-3) c.emplace_back(s2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell));
  }
  table.taps = 1;
  for (const auto& c : cells) table.taps = std::max(table.taps, static_cast<int>(c.size()));
  table.first.assign(static_cast<size_t>(out), 0);
  table.weights.assign(static_cast<size_t>(out) * table.taps, 0.0f);
  for (int d = 0; d < out; ++d) {
    const auto& c = cells[static_cast<size_t>(d)];
    // Entries are consecutive source cells; unused trailing taps keep weight 0 and point inside.
    const int first = c.empty() ? 0 : std::min(c.front().first, in - table.taps);
    table.first[static_cast<size_t>(d)] = std::max(first, 0);
    for (const auto& [s, w] : c) {
      const int k = s - table.first[static_cast<size_t>(d)];
      CV_Assert(k >= 0 && k < table.taps);
      table.weights[static_cast<size_t>(d) * table.taps + k] = w;
    }
  }
}

void InputScaler::Run(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved) {
  CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty() && size.width > 0 && size.height > 0);
  if (bgr.cols >= size.width && bgr.rows >= size.height) {
    shrink(bgr, size, out, interleaved);
    return;
  }
  cv::resize(bgr, resized_, size, 0, 0, cv::INTER_AREA);
  const size_t plane = static_cast<size_t>(size.area());
  const size_t step = interleaved ? 3 : 1;
  float* r = out;
  float* g = r + (interleaved ? 1 : plane);
  float* b = r + (interleaved ? 2 : 2 * plane);
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* p = resized_.ptr<uint8_t>(y);
    const size_t row = static_cast<size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x, p += 3) {
      const size_t at = (row + x) * step;
      b[at] = p[0] * kByteToUnitScale;
      g[at] = p[1] * kByteToUnitScale;
      r[at] = p[2] * kByteToUnitScale;
    }
  }
}

void InputScaler::shrink(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved) {
  if (from_ != bgr.size() || to_ != size) {
    BuildAxis(bgr.cols, size.width, x_);
    BuildAxis(bgr.rows, size.height, y_);
    from_ = bgr.size();
    to_ = size;
    // The column weights of each whole group of four (and two) pixels, for the 512-bit (and
    // 256-bit) column pass.
    const size_t lanes = kernels::Avx512Runs() ? 4 : 2;
    const size_t groups = static_cast<size_t>(size.width) / lanes;
    wideColumnWeights_.assign(groups * x_.taps * lanes * 4, 0.0f);
    for (size_t g = 0; g < groups; ++g)
      for (int k = 0; k < x_.taps; ++k)
        for (size_t j = 0; j < lanes; ++j)
          std::fill_n(&wideColumnWeights_[((g * x_.taps + k) * lanes + j) * 4], 4, x_.weights[(g * lanes + j) * x_.taps + k]);
    const size_t perGroup = static_cast<size_t>(x_.taps) * lanes * 4;
    samePairs_ = lanes == 2 && groups > 0;
    for (size_t g = 1; g < groups && samePairs_; ++g)
      samePairs_ = std::equal(&wideColumnWeights_[g * perGroup], &wideColumnWeights_[g * perGroup] + perGroup, wideColumnWeights_.begin());
  }
  const size_t plane = static_cast<size_t>(size.area());
  const size_t step = interleaved ? 3 : 1;
  const size_t rowValues = static_cast<size_t>(bgr.cols) * 3;
  const int tx = x_.taps, ty = y_.taps;
  auto rows = [&](int y0, int y1, RowWork& work) {
    work.acc.resize(rowValues + 1);  // one picture row of cell sums (and the column pass's slack); grows once
    work.sums.resize(static_cast<size_t>(size.width) * 4);
    std::vector<float>& acc = work.acc;
#if defined(__x86_64__)
    if (kernels::V3ClonesRun() && ty <= kMaxFusedTaps) {
      // The picture rows of an output row's cells that weigh anything, with their weights.
      struct Cells {
        const uint8_t* rows[kMaxFusedTaps];
        float weights[kMaxFusedTaps];
        int count;
      };
      const auto gather = [&](int oy, Cells& c) {
        const float* wy = &y_.weights[static_cast<size_t>(oy) * ty];
        c.count = 0;
        for (int k = 0; k < ty; ++k) {
          if (wy[k] == 0.0f) continue;
          c.rows[c.count] = bgr.ptr<uint8_t>(y_.first[static_cast<size_t>(oy)] + k);
          c.weights[c.count++] = wy[k];
        }
      };
      work.held.resize(rowValues);
      Cells cells[2];
      gather(y0, cells[0]);
      bool heldIn = false;  // the held floats are this output row's first cell row
      for (int oy = y0; oy < y1; ++oy) {
        const Cells& cur = cells[(oy - y0) & 1];
        Cells& next = cells[(oy - y0 + 1) & 1];
        const bool more = oy + 1 < y1;
        if (more) gather(oy + 1, next);
        float* r = out + static_cast<size_t>(oy) * size.width * step;
        const bool fixed = !kernels::Avx512Runs() && FixedRowsForm(cur.count, false, false);
        // A row of only zero weights leaves no cell rows: its sums are zero.
        if (cur.count == 0) {
          std::fill(acc.begin(), acc.end(), 0.0f);
        } else if (kernels::Avx512Runs()) {
          WeighRowsAvx512(acc.data(), cur.rows, cur.weights, cur.count, rowValues);
        } else if (fixed) {
          const bool keep = more && FixedRowsForm(next.count, false, false) && next.rows[0] == cur.rows[cur.count - 1];
          FixedRowsForm(cur.count, heldIn, keep)(acc.data(), cur.rows, cur.weights, rowValues, work.held.data());
          heldIn = keep;
        } else {
          WeighRowsAvx2(acc.data(), cur.rows, cur.weights, cur.count, rowValues);
        }
        if (!fixed) heldIn = false;
        if (interleaved && kernels::Avx512Runs()) {
          WeighColumnsAvx512(acc.data(), x_.first.data(), x_.weights.data(), wideColumnWeights_.data(), tx, size.width, r);
        } else if (interleaved) {
          // Unrolled for the tap counts of the usual camera sizes (1280 or 640 to 256 columns).
          const auto pairs = tx == 5 ? (samePairs_ ? WeighColumnPairsAvx2<5, true> : WeighColumnPairsAvx2<5>)
                             : tx == 4 ? (samePairs_ ? WeighColumnPairsAvx2<4, true> : WeighColumnPairsAvx2<4>)
                             : tx == 3 ? (samePairs_ ? WeighColumnPairsAvx2<3, true> : WeighColumnPairsAvx2<3>)
                                       : WeighColumnPairsAvx2<0>;
          pairs(acc.data(), x_.first.data(), x_.weights.data(), wideColumnWeights_.data(), tx, size.width, r);
        } else {
          WeighColumnsAvx2(acc.data(), x_.first.data(), x_.weights.data(), tx, size.width, r, r + (interleaved ? 1 : plane),
                           r + (interleaved ? 2 : 2 * plane), interleaved);
        }
      }
      return;
    }
#endif
    for (int oy = y0; oy < y1; ++oy) {
      const float* wy = &y_.weights[static_cast<size_t>(oy) * ty];
      bool first = true;
      for (int k = 0; k < ty; ++k) {
        if (wy[k] == 0.0f) continue;
        kernels::WeightBytes(acc.data(), bgr.ptr<uint8_t>(y_.first[static_cast<size_t>(oy)] + k), rowValues, wy[k], first);
        first = false;
      }
      float* r = out + static_cast<size_t>(oy) * size.width * step;
      float* g = r + (interleaved ? 1 : plane);
      float* b = r + (interleaved ? 2 : 2 * plane);
      kernels::WeighPixelTriples(work.sums.data(), static_cast<size_t>(size.width), acc.data(), x_.first.data(), x_.weights.data(), tx);
      for (int ox = 0; ox < size.width; ++ox) {
        const float* s = &work.sums[static_cast<size_t>(ox) * 4];
        b[ox * step] = s[0] * kByteToUnitScale;
        g[ox * step] = s[1] * kByteToUnitScale;
        r[ox * step] = s[2] * kByteToUnitScale;
      }
    }
  };
  // A camera picture takes about a millisecond on one thread: bands of output rows on the task pool
  // where each has about an eighth of a million source pixels to read (a 1280x720 picture on four
  // threads takes four bands rather than three), else this thread.
  const int bands = RowBands(size.height, 8, int64_t(bgr.cols) * bgr.rows, int64_t(1) << 17);
  if (work_.size() < static_cast<size_t>(bands)) work_.resize(static_cast<size_t>(bands));
  ForRowBands(size.height, bands, [&](int y0, int y1, int band) { rows(y0, y1, work_[static_cast<size_t>(band)]); });
}

}  // namespace vmo::ml
