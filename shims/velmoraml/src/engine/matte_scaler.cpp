// Bilinear matte scaling: each source row is resized along its length once (two held at a
// time), then output rows blend two of them and round to 8 bits; large mattes in bands of rows.
#include "engine/matte_scaler.h"

#include <algorithm>
#include <cmath>

#include "engine/conv_kernels.h"
#include "engine/row_bands.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo::ml {

namespace {

#if defined(__x86_64__)
// The length-wise lerp of one source row, eight outputs from one load of the eight source cells
// they fall in (two lane permutes) where they fit, as the scalar loop otherwise. Subtract,
// multiply, add as the scalar loop does, unfused: the same values to the bit.
__attribute__((target("avx2"), noinline)) void MatteLerpRowAvx2(const float* src, int srcWidth, const int* lo, const int* hi,
                                                      const float* frac, float* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const int base = lo[x];
    if (hi[x + 7] - base > 7 || base + 8 > srcWidth) {
      for (int k = x; k < x + 8; ++k) out[k] = src[lo[k]] + (src[hi[k]] - src[lo[k]]) * frac[k];
      continue;
    }
    const __m256 cells = _mm256_loadu_ps(src + base);
    const __m256i first = _mm256_set1_epi32(base);
    const __m256 a = _mm256_permutevar8x32_ps(
        cells, _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + x)), first));
    const __m256 b = _mm256_permutevar8x32_ps(
        cells, _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + x)), first));
    _mm256_storeu_ps(out + x, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(frac + x))));
  }
  for (; x < n; ++x) out[x] = src[lo[x]] + (src[hi[x]] - src[lo[x]]) * frac[x];
}

// MatteLerpRowAvx2 with the lane permutes worked out once per size: `base` holds each group of
// eight outputs' first source cell, or -1 where they do not fall in eight cells from it (or those
// pass the row's end), and `index` the group's lo then hi cells from there, eight each. The same
// steps, the same values.
__attribute__((target("avx2"))) void MatteLerpGroupsAvx2(const float* src, const int* lo, const int* hi, const float* frac,
                                                          const int* base, const int* index, float* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8, ++base, index += 16) {
    if (*base < 0) {
      for (int k = x; k < x + 8; ++k) out[k] = src[lo[k]] + (src[hi[k]] - src[lo[k]]) * frac[k];
      continue;
    }
    const __m256 cells = _mm256_loadu_ps(src + *base);
    const __m256 a = _mm256_permutevar8x32_ps(cells, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index)));
    const __m256 b = _mm256_permutevar8x32_ps(cells, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + 8)));
    _mm256_storeu_ps(out + x, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(frac + x))));
  }
  for (; x < n; ++x) out[x] = src[lo[x]] + (src[hi[x]] - src[lo[x]]) * frac[x];
}

constexpr __mmask16 kAll16 = 0xFFFF;

// MatteLerpRowAvx2 sixteen outputs from one load of sixteen source cells where 512-bit vectors
// run: the same unfused steps, the same values. The 512-bit targets bring FMA, so the multiply and
// add are the forms with a rounding operand, which the compiler leaves apart; the rest goes to the
// eight-wide form, kept out of line for the same reason.
__attribute__((target("avx512f,avx2"))) void MatteLerpRowAvx512(const float* src, int srcWidth, const int* lo, const int* hi,
                                                                 const float* frac, float* out, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const int base = lo[x];
    if (hi[x + 15] - base > 15 || base + 16 > srcWidth) {
      MatteLerpRowAvx2(src, srcWidth, lo + x, hi + x, frac + x, out + x, 16);
      continue;
    }
    const __m512 cells = _mm512_loadu_ps(src + base);
    const __m512i first = _mm512_set1_epi32(base);
    // The zero-masked forms here and below: the plain ones start from an undefined register, which GCC 12 warns of.
    const __m512 a = _mm512_maskz_permutexvar_ps(kAll16, _mm512_sub_epi32(_mm512_loadu_si512(lo + x), first), cells);
    const __m512 b = _mm512_maskz_permutexvar_ps(kAll16, _mm512_sub_epi32(_mm512_loadu_si512(hi + x), first), cells);
    const __m512 step = _mm512_maskz_mul_round_ps(kAll16, _mm512_sub_ps(b, a), _mm512_loadu_ps(frac + x), _MM_FROUND_CUR_DIRECTION);
    _mm512_storeu_ps(out + x, _mm512_maskz_add_round_ps(kAll16, a, step, _MM_FROUND_CUR_DIRECTION));
  }
  if (x < n) MatteLerpRowAvx2(src, srcWidth, lo + x, hi + x, frac + x, out + x, n - x);
}

bool MatteLerpAvx2Available() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// kernels::LerpRowsToBytes thirty-two outputs at a time, for where its x86-64-v3 clone runs: the
// same fused steps, and saturating packs in place of its clamps and byte shuffle. Only the clamp
// at 255 stays (a whole number past the int range packs as 0), with the lerp's value as min's
// second operand so a NaN reaches the conversion as there and becomes 0. The rest goes to the kernel.
__attribute__((target("avx2,fma"))) inline __m256i MatteWhole8(const float* top, const float* bottom, __m256 f) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 t = _mm256_loadu_ps(top);
  const __m256 v = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(bottom), t), f, t), scale, _mm256_set1_ps(0.5f));
  return _mm256_cvttps_epi32(_mm256_min_ps(scale, v));
}

__attribute__((target("avx2,fma"))) void MatteRowToBytesAvx2(uint8_t* out, size_t n, const float* top,
                                                              const float* bottom, float fy) {
  const __m256 f = _mm256_set1_ps(fy);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i lo = _mm256_packs_epi32(MatteWhole8(top + x, bottom + x, f), MatteWhole8(top + x + 8, bottom + x + 8, f));
    const __m256i hi =
        _mm256_packs_epi32(MatteWhole8(top + x + 16, bottom + x + 16, f), MatteWhole8(top + x + 24, bottom + x + 24, f));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
  }
  if (x < n) kernels::LerpRowsToBytes(out + x, n - x, top + x, bottom + x, fy);
}

// MatteRowToBytesAvx2 sixteen outputs a step where 512-bit vectors run: the same fused steps and
// clamp at 255; the packs' clamp at 0 as a max (a NaN's whole number is the lowest int, so 0
// again), then each whole number's low byte.
__attribute__((target("avx512f,avx2,fma"))) inline __m128i MatteBytes16(const float* top, const float* bottom, __m512 f) {
  const __m512 scale = _mm512_set1_ps(255.0f);
  const __m512 t = _mm512_loadu_ps(top);
  const __m512 v = _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_sub_ps(_mm512_loadu_ps(bottom), t), f, t), scale, _mm512_set1_ps(0.5f));
  const __m512i whole = _mm512_maskz_cvttps_epi32(kAll16, _mm512_maskz_min_ps(kAll16, scale, v));
  return _mm512_maskz_cvtepi32_epi8(kAll16, _mm512_maskz_max_epi32(kAll16, whole, _mm512_setzero_si512()));
}

__attribute__((target("avx512f,avx2,fma"))) void MatteRowToBytesAvx512(uint8_t* out, size_t n, const float* top,
                                                                        const float* bottom, float fy) {
  const __m512 f = _mm512_set1_ps(fy);
  size_t x = 0;
  for (; x + 16 <= n; x += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), MatteBytes16(top + x, bottom + x, f));
  if (x < n) kernels::LerpRowsToBytes(out + x, n - x, top + x, bottom + x, fy);
}
#endif

}  // namespace

void MatteScaler::BuildAxis(int in, int out, Axis& axis) {
  axis.lo.resize(static_cast<size_t>(out));
  axis.hi.resize(static_cast<size_t>(out));
  axis.frac.resize(static_cast<size_t>(out));
  const double scale = static_cast<double>(in) / out;
  for (int d = 0; d < out; ++d) {
    // Output cell centres mapped onto source cell centres; beyond the first or last centre the
    // edge cell is taken alone.
    const double f = (d + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::floor(f));
    float frac = static_cast<float>(f - lo);
    if (lo < 0) {
      lo = 0;
      frac = 0.0f;
    }
    if (lo >= in - 1) {
      lo = in - 1;
      frac = 0.0f;
    }
    axis.lo[static_cast<size_t>(d)] = lo;
    axis.hi[static_cast<size_t>(d)] = std::min(lo + 1, in - 1);
    axis.frac[static_cast<size_t>(d)] = frac;
  }
}

const float* MatteScaler::sourceRow(const cv::Mat& prob, int y, int slot, HeldRows& held) const {
  std::vector<float>& row = held.rows[slot];
  if (held.rowOf[slot] == y) return row.data();
  const float* src = prob.ptr<float>(y);
  const int* lo = x_.lo.data();
  const int* hi = x_.hi.data();
  const float* frac = x_.frac.data();
  float* out = row.data();
  held.rowOf[slot] = y;
#if defined(__x86_64__)
  if (MatteLerpAvx2Available()) {
    if (kernels::Avx512Runs()) {
      MatteLerpRowAvx512(src, from_.width, lo, hi, frac, out, to_.width);
    } else {
      MatteLerpGroupsAvx2(src, lo, hi, frac, groupBase_.data(), groupIndex_.data(), out, to_.width);
    }
    return out;
  }
#endif
  for (int x = 0; x < to_.width; ++x) out[x] = src[lo[x]] + (src[hi[x]] - src[lo[x]]) * frac[x];
  return out;
}

void MatteScaler::rowsOf(const cv::Mat& prob, cv::Mat& alpha, int y0, int y1, HeldRows& held) const {
  // Held rows belong to the last picture.
  held.rowOf[0] = held.rowOf[1] = -1;
  const size_t width = static_cast<size_t>(to_.width);
  for (int y = y0; y < y1; ++y) {
    const int lo = y_.lo[static_cast<size_t>(y)], hi = y_.hi[static_cast<size_t>(y)];
    // A source row keeps its slot by parity, so the pair needed next is usually held already.
    const float* top = sourceRow(prob, lo, lo & 1, held);
    const float* bottom = hi == lo ? top : sourceRow(prob, hi, hi & 1, held);
#if defined(__x86_64__)
    if (kernels::V3ClonesRun()) {
      if (kernels::Avx512Runs()) {
        MatteRowToBytesAvx512(alpha.ptr<uint8_t>(y), width, top, bottom, y_.frac[static_cast<size_t>(y)]);
      } else {
        MatteRowToBytesAvx2(alpha.ptr<uint8_t>(y), width, top, bottom, y_.frac[static_cast<size_t>(y)]);
      }
      continue;
    }
#endif
    kernels::LerpRowsToBytes(alpha.ptr<uint8_t>(y), width, top, bottom, y_.frac[static_cast<size_t>(y)]);
  }
}

void MatteScaler::Run(const cv::Mat& prob, cv::Mat& alpha) {
  CV_Assert(prob.type() == CV_32FC1 && !prob.empty() && alpha.type() == CV_8UC1 && !alpha.empty());
  if (from_ != prob.size() || to_ != alpha.size()) {
    from_ = prob.size();
    to_ = alpha.size();
    BuildAxis(from_.width, to_.width, x_);
    BuildAxis(from_.height, to_.height, y_);
    held_.clear();
    // Each whole group of eight outputs' cells for the eight-wide lerp, as it would test them.
    const size_t groups = static_cast<size_t>(to_.width) / 8;
    groupBase_.assign(groups, -1);
    groupIndex_.assign(groups * 16, 0);
    for (size_t g = 0; g < groups; ++g) {
      const size_t x = g * 8;
      const int base = x_.lo[x];
      if (x_.hi[x + 7] - base > 7 || base + 8 > from_.width) continue;
      groupBase_[g] = base;
      for (size_t k = 0; k < 8; ++k) {
        groupIndex_[g * 16 + k] = x_.lo[x + k] - base;
        groupIndex_[g * 16 + 8 + k] = x_.hi[x + k] - base;
      }
    }
  }
  // Bands of at least 32 rows and about 128 thousand pixels.
  const int bands = RowBands(to_.height, 32, int64_t(to_.width) * to_.height, int64_t(1) << 17);
  if (held_.size() < static_cast<size_t>(bands)) {
    held_.resize(static_cast<size_t>(bands));
    for (HeldRows& h : held_)
      for (auto& r : h.rows) r.resize(static_cast<size_t>(to_.width));
  }
  ForRowBands(to_.height, bands, [&](int y0, int y1, int band) { rowsOf(prob, alpha, y0, y1, held_[static_cast<size_t>(band)]); });
}

}  // namespace vmo::ml
