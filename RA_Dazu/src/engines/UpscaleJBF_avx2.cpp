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

namespace {

// The spread (maximum less minimum) of each lane's nine probe values: corners, edge centres, itself.
template <int R>
__m128i JbfProbeSpread(const uint8_t* g, ptrdiff_t gStep) {
  // Reads exactly eight bytes, one for each lane, and zeroes the upper half of the register, so
  // the upper eight bytes of the returned spread are 0.
  auto probe = [&](int p, int q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + p * gStep + q)); };
  __m128i hi = probe(0, 0), lo = hi;
  // Visiting the centre again changes nothing, as hi and lo start from it.
  for (int p : {-R, 0, R})
    for (int q : {-R, 0, R}) {
      const __m128i v = probe(p, q);
      hi = _mm_max_epu8(hi, v), lo = _mm_min_epu8(lo, v);
    }
  // hi is at least lo in each byte, so the subtraction cannot wrap and the spread stays within
  // 0..255: probes running from 40 to 200 give 160.
  return _mm_sub_epi8(hi, lo);
}

// Each lane's table row from its probe spread; all 0 without rowOfSpread.
template <int R>
__m256i JbfLaneRows(const uint8_t* g, ptrdiff_t gStep, const int32_t* rowOfSpread) {
  // The zeros stand when rowOfSpread is null, so every lane then uses the first table row.
  alignas(32) int32_t laneRow[8] = {};
  if (rowOfSpread) {
    alignas(16) uint8_t spread[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(spread), JbfProbeSpread<R>(g, gStep));
    // A spread is a byte, so rowOfSpread must have 256 entries.
    for (int l = 0; l < 8; ++l) laneRow[l] = rowOfSpread[spread[l]];
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(laneRow));
}

}  // namespace

// The table look-ups run as one plain scalar loop between two vector passes: faster than the
// gather instruction or lane inserts on several processors (hence no vectorising of that loop).
template <int R, int S>
__attribute__((optimize("no-tree-vectorize"))) void JbfMeans8Avx2(const uint8_t* g, ptrdiff_t gStep,
                                                                   const uint8_t* a, ptrdiff_t aStep,
                                                                   const float* taps, const float* table,
                                                                   const int32_t* rowOfSpread, float* means) {
  // For R = 7, a step of 1 gives 15 * 15 = 225 taps. A step of 2 gives offsets -7, -5 .. 7, so 8 *
  // 8 = 64 taps, and the centre pixel is not among them.
  constexpr int kTaps = (2 * R / S + 1) * (2 * R / S + 1);
  // Tap t keeps its eight lanes at 8 * t .. 8 * t + 7 in both arrays, so each group is 32 bytes
  // and meets the alignment that the vector loads and stores demand.
  alignas(32) int32_t at[kTaps * 8];
  alignas(32) float kr[kTaps * 8];
  const __m256i centre = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
  const __m256i rows = JbfLaneRows<R>(g, gStep, rowOfSpread);
  int t = 0;
  for (int dy = -R; dy <= R; dy += S) {
    const uint8_t* gr = g + dy * gStep;
    for (int dx = -R; dx <= R; dx += S, ++t) {
      const __m256i gv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gr + dx)));
      // The bytes are widened to 32 bits first, as a difference can be negative. With row offsets
      // up to 512 the index reaches 512 + 255 = 767, the last entry of a three-row table.
      const __m256i idx = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(centre, gv)), rows);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * t), idx);
    }
  }
  for (int i = 0; i < kTaps * 8; ++i) kr[i] = table[at[i]];

  // The taps are visited in the same order as in the first pass, so t pairs each looked-up weight
  // with its own alpha sample.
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
  // The comparison is false for a total of zero and for NaN, so such lanes take the fallback too.
  const __m256 positive = _mm256_cmp_ps(total, _mm256_setzero_ps(), _CMP_GT_OQ);
  // Lanes without weight divide by 1 rather than 0; the blend below then discards their quotient.
  const __m256 safeTotal = _mm256_blendv_ps(_mm256_set1_ps(1.0f), total, positive);
  _mm256_storeu_ps(means, _mm256_blendv_ps(own, _mm256_div_ps(sum, safeTotal), positive));
}

// The template bodies exist only in this source file, so each radius and step that callers use
// must be instantiated here or linking fails.
template void JbfMeans8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);
template void JbfMeans8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);

#pragma GCC pop_options

// The approximate decisions may fuse: they are held against the exact weights, not copied from them.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// 2^(coef * d * d + logTap) for coef < 0, logTap <= 0: 2^round(t) times a degree-4 polynomial of
// the rest, t held at -126 or above (results below the smallest normal number come out near it).
inline __m256 JbfScaledRangeWeight(__m256 d, __m256 coef, __m256 logTap) {
  // The floor of -126 keeps the exponent field built below at 1 or more, so the bit pattern is
  // always that of a normal number.
  const __m256 t = _mm256_max_ps(_mm256_fmadd_ps(_mm256_mul_ps(d, d), coef, logTap), _mm256_set1_ps(-126.0f));
  const __m256 n = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // Rounding to nearest leaves f within -0.5..0.5, the short interval on which the polynomial
  // stands in for 2^f.
  const __m256 f = _mm256_sub_ps(t, n);
  __m256 p = _mm256_set1_ps(9.618129e-3f);
  for (float c : {5.550411e-2f, 2.402265e-1f, 6.931472e-1f, 1.0f}) p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(c));
  // Builds 2^n by placing n + 127 in the exponent bits of a float. For t = -3.3, n is -3 and f is
  // -0.3; the field is 124, the scale 0.125, the polynomial about 0.812 and the weight about
  // 0.1015.
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

}  // namespace

// Goes through the same helper as JbfDecided8Avx2, so an error measured on these weights also
// holds for the weights used in the decisions. One coef and logTap serve all eight differences.
void JbfRangeWeights8Avx2(const int32_t* d, float coef, float logTap, float* weights) {
  const __m256 df = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)));
  _mm256_storeu_ps(weights, JbfScaledRangeWeight(df, _mm256_set1_ps(coef), _mm256_set1_ps(logTap)));
}

template <int R, int S>
unsigned JbfDecided8Avx2(const uint8_t* g, ptrdiff_t gStep, const uint8_t* a, ptrdiff_t aStep, const float* logTaps,
                         const float* coefs, const int32_t* spreadLimits, float margin, uint8_t* values) {
  const __m256i centre = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
  __m256 coef = _mm256_set1_ps(coefs[0]);
  if (spreadLimits) {
    const __m256i spread = _mm256_cvtepu8_epi32(JbfProbeSpread<R>(g, gStep));
    // The second pass overrides the first, so the limits must ascend for the highest one reached
    // to win. With limits 20 and 60, a spread of 35 takes coefs[1] and one of 80 takes coefs[2].
    for (int k = 0; k < 2; ++k) {
      // Comparing with the limit less one turns "greater than" into "at least". A limit of 256 is
      // never reached, as a spread ends at 255.
      const __m256i beyond = _mm256_cmpgt_epi32(spread, _mm256_set1_epi32(spreadLimits[k] - 1));
      coef = _mm256_blendv_ps(coef, _mm256_set1_ps(coefs[k + 1]), _mm256_castsi256_ps(beyond));
    }
  }
  __m256 sum = _mm256_setzero_ps(), total = _mm256_setzero_ps();
  int t = 0;
  for (int dy = -R; dy <= R; dy += S) {
    const uint8_t* gr = g + dy * gStep;
    const uint8_t* ar = a + dy * aStep;
    for (int dx = -R; dx <= R; dx += S, ++t) {
      const __m256i gv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gr + dx)));
      const __m256 d = _mm256_cvtepi32_ps(_mm256_abs_epi32(_mm256_sub_epi32(centre, gv)));
      // Adding the tap's logarithm inside the exponent replaces the multiplication by the tap.
      const __m256 w = JbfScaledRangeWeight(d, coef, _mm256_set1_ps(logTaps[t]));
      const __m256 av =
          _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ar + dx))));
      sum = _mm256_fmadd_ps(av, w, sum);
      total = _mm256_add_ps(total, w);
    }
  }
  // A lane whose weights nearly vanish is left to the exact sum (which may fall back to the pixel).
  const __m256 weighty = _mm256_cmp_ps(total, _mm256_set1_ps(1e-20f), _CMP_GE_OQ);
  // Lanes with too little weight divide by 1, and the masks below drop their result.
  const __m256 mean = _mm256_div_ps(sum, _mm256_blendv_ps(_mm256_set1_ps(1.0f), total, weighty));
  // Both comparisons are strict, so a mean exactly margin away stays undecided. With a margin of
  // 0.5, 128.6 is high, 127.4 is low and 128.3 is left open.
  const __m256 high = _mm256_and_ps(weighty, _mm256_cmp_ps(mean, _mm256_set1_ps(128.0f + margin), _CMP_GT_OQ));
  const __m256 low = _mm256_and_ps(weighty, _mm256_cmp_ps(mean, _mm256_set1_ps(128.0f - margin), _CMP_LT_OQ));
  const unsigned highBits = unsigned(_mm256_movemask_ps(high));
  // Undecided lanes are also written, as 0, so values[l] means something only when bit l of the
  // result is set.
  for (int l = 0; l < 8; ++l) values[l] = (highBits >> l) & 1u ? 255 : 0;
  return highBits | unsigned(_mm256_movemask_ps(low));
}

template unsigned JbfDecided8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*,
                                        const float*, const int32_t*, float, uint8_t*);
template unsigned JbfDecided8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*,
                                        const float*, const int32_t*, float, uint8_t*);

#pragma GCC pop_options

bool JbfAvx2Available() {
  // The processor is asked once, on the first call; initialising a local static is thread-safe.
  static const bool have = cv::checkHardwareSupport(CV_CPU_AVX2);
  return have;
}

bool JbfFmaAvailable() {
  // Both features are required, as the decision code is compiled for AVX2 and FMA together.
  static const bool have = cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
  return have;
}

#else

// On other processors the stubs only satisfy the linker. This one leaves means unwritten, so
// callers must test JbfAvx2Available() first.
template <int R, int S>
void JbfMeans8Avx2(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*, const int32_t*,
                   float*) {}

template void JbfMeans8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);
template void JbfMeans8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                                  const int32_t*, float*);

void JbfRangeWeights8Avx2(const int32_t*, float, float, float*) {}

template <int R, int S>
unsigned JbfDecided8Avx2(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*, const float*,
                         const int32_t*, float, uint8_t*) {
  // An empty bit set reports no lane as decided, which agrees with values being left unwritten.
  return 0;
}

template unsigned JbfDecided8Avx2<7, 1>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*,
                                        const float*, const int32_t*, float, uint8_t*);
template unsigned JbfDecided8Avx2<7, 2>(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const float*,
                                        const float*, const int32_t*, float, uint8_t*);

bool JbfAvx2Available() { return false; }
bool JbfFmaAvailable() { return false; }

#endif

}  // namespace vmo::detail
