// AVX2 kernel of the joint-bilateral upscaler: eight neighbouring pixels per pass, one per lane.
#include "engines/UpscaleJBF_avx2.h"

#include <opencv2/core/utility.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo::detail {

#if defined(__x86_64__)

// No FMA in the target: a fused multiply-add would round differently from the scalar loop.
#pragma GCC push_options
#pragma GCC target("avx2")

// The table look-ups run as one plain scalar loop between two vector passes: faster than the
// gather instruction or lane inserts on several processors (hence no vectorising of that loop).
template <int R, int S>
__attribute__((optimize("no-tree-vectorize"))) void JbfMeans8Avx2(const uint8_t* g, ptrdiff_t gStep,
                                                                   const uint8_t* a, ptrdiff_t aStep,
                                                                   const float* taps, const float* table,
                                                                   const int32_t* rowOfSpread, float* means) {
  constexpr int kTaps = (2 * R / S + 1) * (2 * R / S + 1);
  alignas(32) int32_t at[kTaps * 8];
  alignas(32) float kr[kTaps * 8];
  const __m256i centre = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
  // Each lane's table row from the spread of its nine probe values (corners, edge centres, itself).
  alignas(32) int32_t laneRow[8] = {};
  if (rowOfSpread) {
    auto probe = [&](int p, int q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + p * gStep + q)); };
    __m128i hi = probe(0, 0), lo = hi;
    for (int p : {-R, 0, R})
      for (int q : {-R, 0, R}) {
        const __m128i v = probe(p, q);
        hi = _mm_max_epu8(hi, v), lo = _mm_min_epu8(lo, v);
      }
    alignas(16) uint8_t spread[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(spread), _mm_sub_epi8(hi, lo));
    for (int l = 0; l < 8; ++l) laneRow[l] = rowOfSpread[spread[l]];
  }
  const __m256i rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(laneRow));
  int t = 0;
  for (int dy = -R; dy <= R; dy += S) {
    const uint8_t* gr = g + dy * gStep;
    for (int dx = -R; dx <= R; dx += S, ++t) {
      const __m256i gv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gr + dx)));
      const __m256i idx = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(centre, gv)), rows);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * t), idx);
    }
  }
  for (int i = 0; i < kTaps * 8; ++i) kr[i] = table[at[i]];

  __m256 sum = _mm256_setzero_ps(), total = _mm256_setzero_ps();
  t = 0;
  for (int dy = -R; dy <= R; dy += S) {
    const uint8_t* ar = a + dy * aStep;
    for (int dx = -R; dx <= R; dx += S, ++t) {
      const __m256 w = _mm256_mul_ps(_mm256_load_ps(kr + 8 * t), _mm256_set1_ps(taps[t]));
      const __m256 av =
          _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ar + dx))));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(av, w));
      total = _mm256_add_ps(total, w);
    }
  }
  // Lanes without weight fall back to the enlarged alpha at the pixel.
  const __m256 own = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))));
  const __m256 positive = _mm256_cmp_ps(total, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 safeTotal = _mm256_blendv_ps(_mm256_set1_ps(1.0f), total, positive);
  _mm256_storeu_ps(means, _mm256_blendv_ps(own, _mm256_div_ps(sum, safeTotal), positive));
}

template void JbfMeans8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);
template void JbfMeans8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);

#pragma GCC pop_options

bool JbfAvx2Available() {
  static const bool have = cv::checkHardwareSupport(CV_CPU_AVX2);
  return have;
}

#else

template <int R, int S>
void JbfMeans8Avx2(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*, const int32_t*,
                   float*) {}

template void JbfMeans8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);
template void JbfMeans8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);

bool JbfAvx2Available() { return false; }

#endif

}  // namespace vmo::detail
