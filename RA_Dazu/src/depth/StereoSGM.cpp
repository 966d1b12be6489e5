// Semi-global stereo.
#include "depth/StereoSGM.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#define STEREO_SGM_SSE2 1
#else
#define STEREO_SGM_SSE2 0
#endif

#include "depth/StereoSAD.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Passed to cv::error as the file name, so raised errors name this unit and not the build path.
constexpr const char* kSgmUnit = "RA_Dazu/DepthGenerator/StereoSGM";
constexpr int16_t kMaxCost = 32767;
constexpr int16_t kInvalid = -16;  // (minimum disparity - 1) x 16
// The gradient used as index into the clip table is 2 x (a - b) plus two more 8-bit differences,
// so it lies within -1020..1020. An offset of 1024 on each side keeps every such index inside the
// table.
constexpr int kTabOffset = 1024;
constexpr int kTabSize = 256 + 2 * kTabOffset;
constexpr int kPaths = 4;  // per pass; the one-pass mode adds a fifth, right to left
// The path step reads Lq at d - 1 and d + 1, so one guard value on each side is what the reads
// need. Eight keep the slot length D + 16 a multiple of 8, as D itself is.
constexpr int kPad = 8;    // int16 values before and after the D costs of a path slot

// Mirrors the saturating 16-bit SSE2 operations, so that the scalar code gives the same numbers as
// the vector code.
int16_t Sat16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// The window sums are running sums: kept modulo 2^16 so that adding and removing stay exact.
int16_t Wrap16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

[[noreturn]] void Fail(int code, const char* text, const char* func, int line) {
  cv::error(code, text, func, kSgmUnit, line);
}

int16_t ClampPenalty(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, 0, 32767)); }

// value / (m x beta + gamma) in single precision, truncated toward zero.
int64_t TablePenalty(int value, float m, float beta, float gamma, const char* key) {
  // Only an exact zero is refused here. A negative denominator gives a negative penalty, which the
  // constructor later raises to 0 through ClampPenalty.
  const float denominator = m * beta + gamma;
  if (denominator == 0.0f)
    throw std::invalid_argument(std::string("StereoSGM: ") + key + " gives a zero penalty denominator");
  return TruncateToInt(static_cast<float>(value) / denominator);
}

// 8 x side^2 and the like, held to the int range.
int SquarePenalty(int side, int factor) {
  // The square is taken in 64 bits and compared before the multiplication, so the product cannot
  // overflow. Side 5 with factor 8 gives 200, with factor 32 it gives 800.
  const int64_t square = static_cast<int64_t>(side) * side;
  return square > INT_MAX / factor ? INT_MAX : static_cast<int>(square * factor);
}

// ---------------------------------------------------------------------------------------------
// Pixel cost (Birchfield-Tomasi) of one row for the valid positions x (image column x + D).

void calcPixelCostBT(const cv::Mat& left, const cv::Mat& right, int y, int minD, int maxD, int16_t* cost,
                     uint8_t* temp, const uint8_t* clip, bool vector) {
  // D must be 8 or a multiple of 16, because the vector branch handles exactly those two shapes.
  // The constructor enforces it, and Run guarantees W > D, so W1 is at least 1.
  const int D = maxD - minD;  // minD is always 0
  const int W = left.cols, H = left.rows, W1 = W - D;
  uint8_t* prefLeft = temp;
  uint8_t* prefRight = prefLeft + W;  // right rows are stored reversed: index W - 1 - column
  uint8_t* rawLeft = prefRight + W;
  uint8_t* rawRight = rawLeft + W;
  uint8_t* vmin = rawRight + W;
  uint8_t* vmax = vmin + W;
  // The row above or below is replaced by the row itself at the top and bottom edge, which keeps
  // the 3 x 3 gradient defined on every row.
  const int n = y > 0 ? y - 1 : y, s = y < H - 1 ? y + 1 : y;
  const uint8_t *l0 = left.ptr<uint8_t>(y), *ln = left.ptr<uint8_t>(n), *ls = left.ptr<uint8_t>(s);
  const uint8_t *r0 = right.ptr<uint8_t>(y), *rn = right.ptr<uint8_t>(n), *rs = right.ptr<uint8_t>(s);
  // The centre of the clip table is the value of a zero gradient. It fills the first and last
  // column, where the gradient has no neighbour on one side.
  const uint8_t ftzero = clip[0];
  prefLeft[0] = prefLeft[W - 1] = prefRight[0] = prefRight[W - 1] = ftzero;
  rawLeft[0] = rawLeft[W - 1] = rawRight[0] = rawRight[W - 1] = ftzero;
  for (int x = 1; x < W - 1; ++x) {
    // A horizontal Sobel gradient, clipped to -ftzero..ftzero and shifted to 0..2 x ftzero so that
    // it fits in a byte.
    prefLeft[x] = clip[2 * (l0[x + 1] - l0[x - 1]) + ln[x + 1] - ln[x - 1] + ls[x + 1] - ls[x - 1]];
    prefRight[W - 1 - x] = clip[2 * (r0[x + 1] - r0[x - 1]) + rn[x + 1] - rn[x - 1] + rs[x + 1] - rs[x - 1]];
    rawLeft[x] = l0[x];
    rawRight[W - 1 - x] = r0[x];
  }
  std::memset(cost, 0, sizeof(int16_t) * static_cast<size_t>(W1) * D);
  // Two costs are added up per disparity: first the one on the gradient rows at full weight, then
  // the one on the raw intensities divided by 4. Both accumulate into cost, which is why it is
  // cleared beforehand.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t* a = pass == 0 ? prefLeft : rawLeft;
    const uint8_t* b = pass == 0 ? prefRight : rawRight;
    const int shift = pass == 0 ? 0 : 2;
    for (int i = 0; i < W; ++i) {
      const int v = b[i];
      // vl and vr are the values half a pixel to either side, so vmin..vmax is the range the right
      // row covers around this sample. The ranges depend on the pass and are rebuilt for each one.
      const int vl = i > 0 ? (v + b[i - 1]) / 2 : v;
      const int vr = i < W - 1 ? (v + b[i + 1]) / 2 : v;
      vmin[i] = static_cast<uint8_t>(std::min({v, vl, vr}));
      vmax[i] = static_cast<uint8_t>(std::max({v, vl, vr}));
    }
    for (int x = 0; x < W1; ++x) {
      const int X = x + D;
      const int u = a[X];
      // X - 1 needs no check because X starts at D, which is at least 8.
      const int ul = (u + a[X - 1]) / 2;
      const int ur = X < W - 1 ? (u + a[X + 1]) / 2 : u;
      const int umin = std::min({u, ul, ur}), umax = std::max({u, ul, ur});
      // Reversing the right row makes a rising d walk forward in memory, so consecutive
      // disparities load as one vector. With W = 100, D = 16 and X = 20, base is 79; d = 3 means
      // right column 17, stored at 99 - 17 = 82 = 79 + 3. The highest index read is W - 2, reached
      // at X = D.
      const int base = W - 1 - X;  // right column X - d sits at base + d
      int16_t* c = cost + static_cast<size_t>(x) * D;
#if STEREO_SGM_SSE2
      if (vector) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i vu = _mm_set1_epi8(static_cast<char>(u));
        const __m128i vumin = _mm_set1_epi8(static_cast<char>(umin));
        const __m128i vumax = _mm_set1_epi8(static_cast<char>(umax));
        const __m128i vshift = _mm_cvtsi32_si128(shift);
        // Unsigned saturating subtraction stops at 0, so each max is the distance of a sample from
        // the other row's range, or 0 inside it. c0 measures u against the right range, c1
        // measures v against the left range, and the smaller one is the cost.
        auto diff = [&](__m128i v, __m128i v0, __m128i v1) {
          const __m128i c0 = _mm_max_epu8(_mm_subs_epu8(vu, v1), _mm_subs_epu8(v0, vu));
          const __m128i c1 = _mm_max_epu8(_mm_subs_epu8(v, vumax), _mm_subs_epu8(vumin, v));
          return _mm_min_epu8(c0, c1);
        };
        // Eight disparities must use half-width loads and a single store: a full 16-byte step
        // would write into the costs of the next position.
        if (D == 8) {
          const __m128i d8 = diff(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + base)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vmin + base)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vmax + base)));
          const __m128i lo = _mm_srl_epi16(_mm_unpacklo_epi8(d8, zero), vshift);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(c),
                           _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), lo));
        } else {
          for (int d = 0; d < D; d += 16) {
            const __m128i d16 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + base + d)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(vmin + base + d)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(vmax + base + d)));
            const __m128i lo = _mm_srl_epi16(_mm_unpacklo_epi8(d16, zero), vshift);
            const __m128i hi = _mm_srl_epi16(_mm_unpackhi_epi8(d16, zero), vshift);
            __m128i* p = reinterpret_cast<__m128i*>(c + d);
            _mm_storeu_si128(p, _mm_adds_epi16(_mm_loadu_si128(p), lo));
            _mm_storeu_si128(p + 1, _mm_adds_epi16(_mm_loadu_si128(p + 1), hi));
          }
        }
        continue;
      }
#endif
      for (int d = 0; d < D; ++d) {
        const int i = base + d;
        const int v = b[i];
        // Scalar form of the same distance; the 0 in each max stands for the saturating
        // subtraction.
        const int c0 = std::max({0, u - vmax[i], vmin[i] - u});
        const int c1 = std::max({0, v - umax, umin - v});
        c[d] = Sat16(c[d] + (std::min(c0, c1) >> shift));
      }
    }
  }
  (void)vector;
}

// Window sums of one cost row along x: h(x) = sum of c(x + i), |i| <= SW2, x + i held to 0..W1-1.
void WindowSums(const int16_t* c, int W1, int D, int SW2, int16_t* h) {
  // Counts the columns right of position 0 that really exist. With W1 = 3 and SW2 = 4, inside is
  // 2, first is 5 and repeat is 2, so h(0) = 5 c(0) + c(1) + c(2) + 2 c(2): nine terms, the full
  // window width.
  const int64_t inside = std::min<int64_t>(SW2, W1 - 1);
  // Reducing the multipliers modulo 2^16 leaves the result unchanged, since only the low 16 bits
  // of the sum are kept, and each product then fits in 32 bits.
  const uint32_t first = static_cast<uint32_t>(static_cast<int64_t>(SW2) + 1) & 0xffffu;
  const uint32_t repeat = static_cast<uint32_t>(SW2 - inside) & 0xffffu;
  const int16_t* last = c + static_cast<size_t>(W1 - 1) * D;
  for (int d = 0; d < D; ++d) {
    uint32_t sum = first * static_cast<uint16_t>(c[d]) + repeat * static_cast<uint16_t>(last[d]);
    for (int64_t i = 1; i <= inside; ++i) sum += static_cast<uint16_t>(c[i * D + d]);
    h[d] = Wrap16(sum);
  }
  for (int x = 1; x < W1; ++x) {
    // Sliding by one position adds the column entering on the right and removes the one leaving on
    // the left. Both indices are held to the row, matching the repeated edge columns of the first
    // sum.
    const int64_t add = std::min<int64_t>(static_cast<int64_t>(x) + SW2, W1 - 1);
    const int64_t sub = std::max<int64_t>(static_cast<int64_t>(x) - SW2 - 1, 0);
    const int16_t* pa = c + add * D;
    const int16_t* ps = c + sub * D;
    const int16_t* hp = h + static_cast<size_t>(x - 1) * D;
    int16_t* hx = h + static_cast<size_t>(x) * D;
    for (int d = 0; d < D; ++d)
      hx[d] = Wrap16(static_cast<uint32_t>(static_cast<uint16_t>(hp[d])) + static_cast<uint16_t>(pa[d]) -
                     static_cast<uint16_t>(ps[d]));
  }
}

// ---------------------------------------------------------------------------------------------
// One path step at one pixel: L(d) = C(d) + min(Lq(d), Lq(d-1) + P1, Lq(d+1) + P1, minLq + P2)
// - minLq, every operation saturating to 16 bits. Lq[-1] and Lq[D] hold 32767. Returns min L.

int16_t PathStepScalar(const int16_t* C, const int16_t* Lq, int16_t minLq, int16_t P1, int16_t P2, int D,
                       int16_t* L) {
  // Cost of a jump of any size: the best cost at the previous pixel plus P2. It is the same for
  // every d, so it is computed once.
  const int delta = Sat16(minLq + P2);
  int16_t minL = kMaxCost;
  for (int d = 0; d < D; ++d) {
    // With Lq = {10, 4, 20}, minLq = 4, P1 = 2 and P2 = 8, d = 2 compares 20, 4 + 2, the guard and
    // 12, and takes 6. For C = 5 the result is 5 + (6 - 4) = 7. The guards at both ends stay at
    // 32767 after adding P1, so they never undercut a real disparity.
    const int m = std::min({static_cast<int>(Lq[d]), static_cast<int>(Sat16(Lq[d - 1] + P1)),
                            static_cast<int>(Sat16(Lq[d + 1] + P1)), delta});
    // Subtracting minLq keeps the costs from growing along the path without changing which
    // disparity is lowest. An all-zero predecessor with minimum 0 gives L = C, which is how a path
    // starts.
    const int16_t l = Sat16(C[d] + Sat16(m - minLq));
    L[d] = l;
    minL = std::min(minL, l);
  }
  return minL;
}

#if STEREO_SGM_SSE2
// Folds the vector onto itself, 8 lanes to 4, to 2, to 1, and returns lane 0.
int16_t HorizontalMin(__m128i v) {
  v = _mm_min_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_min_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_min_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

// Same recurrence as PathStepScalar, 8 disparities per step, so D must be a multiple of 8. The
// loads at d - 1 and d + 1 are unaligned and touch the guard values at index -1 and D, which must
// therefore be present in Lq.
int16_t PathStepVector(const int16_t* C, const int16_t* Lq, int16_t minLq, int16_t P1, int16_t P2, int D,
                       int16_t* L) {
  const __m128i p1 = _mm_set1_epi16(P1);
  const __m128i mq = _mm_set1_epi16(minLq);
  const __m128i delta = _mm_adds_epi16(mq, _mm_set1_epi16(P2));
  __m128i minL = _mm_set1_epi16(kMaxCost);
  for (int d = 0; d < D; d += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Lq + d));
    const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Lq + d - 1)), p1);
    const __m128i c = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Lq + d + 1)), p1);
    const __m128i m = _mm_min_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, delta));
    const __m128i l = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(C + d)), _mm_subs_epi16(m, mq));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(L + d), l);
    minL = _mm_min_epi16(minL, l);
  }
  return HorizontalMin(minL);
}
#endif

// Picks the implementation at run time; both give the same costs. On builds without SSE2 only the
// scalar one exists and the flag has no effect.
int16_t PathStep(bool vector, const int16_t* C, const int16_t* Lq, int16_t minLq, int16_t P1, int16_t P2, int D,
                 int16_t* L) {
#if STEREO_SGM_SSE2
  if (vector) return PathStepVector(C, Lq, minLq, P1, P2, D, L);
#endif
  (void)vector;
  return PathStepScalar(C, Lq, minLq, P1, P2, D, L);
}

// The four paths of one pixel: path p from Lq[p] (minimum minLq[p], penalties P1[p], P2[p]) into
// L + p x D2, its minimum into minL[p]; S(d) += L0 + L1 + L2 + L3 (pairwise, saturating).
void FourPaths(bool vector, const int16_t* C, const int16_t* const Lq[kPaths], const int16_t minLq[kPaths],
               const int16_t P1[kPaths], const int16_t P2[kPaths], int D, int D2, int16_t* L, int16_t* S,
               int16_t* minL) {
#if STEREO_SGM_SSE2
  // Handles all four paths in one sweep over d, so C is loaded once per block and S is read and
  // written once per block.
  if (vector) {
    __m128i p1[kPaths], mq[kPaths], delta[kPaths], mins[kPaths];
    for (int p = 0; p < kPaths; ++p) {
      p1[p] = _mm_set1_epi16(P1[p]);
      mq[p] = _mm_set1_epi16(minLq[p]);
      delta[p] = _mm_adds_epi16(mq[p], _mm_set1_epi16(P2[p]));
      mins[p] = _mm_set1_epi16(kMaxCost);
    }
    for (int d = 0; d < D; d += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + d));
      __m128i l[kPaths];
      for (int p = 0; p < kPaths; ++p) {
        // Path 0 reads the neighbouring position's slot in the same row buffer that L points into.
        // That slot must already be finished and must not overlap the output slots.
        const int16_t* q = Lq[p] + d;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)), p1[p]);
        const __m128i e = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), p1[p]);
        const __m128i m = _mm_min_epi16(_mm_min_epi16(a, b), _mm_min_epi16(e, delta[p]));
        l[p] = _mm_adds_epi16(c, _mm_subs_epi16(m, mq[p]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(L + p * D2 + d), l[p]);
        mins[p] = _mm_min_epi16(mins[p], l[p]);
      }
      // Saturating addition is not associative, so the grouping (L0 + L1) + (L2 + L3) is part of
      // the result. The scalar branch below uses the same grouping; change both or neither.
      const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(l[0], l[1]), _mm_adds_epi16(l[2], l[3]));
      __m128i* sp = reinterpret_cast<__m128i*>(S + d);
      _mm_storeu_si128(sp, _mm_adds_epi16(_mm_loadu_si128(sp), sum));
    }
    // The four horizontal minima at once.
    const __m128i t0 = _mm_min_epi16(_mm_unpacklo_epi16(mins[0], mins[1]), _mm_unpackhi_epi16(mins[0], mins[1]));
    const __m128i t1 = _mm_min_epi16(_mm_unpacklo_epi16(mins[2], mins[3]), _mm_unpackhi_epi16(mins[2], mins[3]));
    // t0 holds pairs of partial minima for paths 0 and 1, t1 the same for paths 2 and 3.
    // Interleaving them as 32-bit pairs puts the paths in the order 0, 1, 2, 3, twice over.
    const __m128i u = _mm_min_epi16(_mm_unpacklo_epi32(t0, t1), _mm_unpackhi_epi32(t0, t1));
    // Merging the two halves finishes the minima, and the 8-byte store writes exactly minL[0] to
    // minL[3].
    _mm_storel_epi64(reinterpret_cast<__m128i*>(minL), _mm_min_epi16(u, _mm_srli_si128(u, 8)));
    return;
  }
#endif
  (void)vector;
  // The minima go straight into minL, so the next pixel and the next row can use them without
  // scanning the costs again.
  for (int p = 0; p < kPaths; ++p) minL[p] = PathStepScalar(C, Lq[p], minLq[p], P1[p], P2[p], D, L + p * D2);
  const int16_t* L0 = L;
  const int16_t* L1 = L + D2;
  const int16_t* L2 = L + 2 * D2;
  const int16_t* L3 = L + 3 * D2;
  for (int d = 0; d < D; ++d) S[d] = Sat16(S[d] + Sat16(Sat16(L0[d] + L1[d]) + Sat16(L2[d] + L3[d])));
}

// Lowest-cost disparity of one position. Two-pass rule: the lowest d with the minimum. Lane rule
// (the one-pass mode compares 8 disparities at a time): the smallest d mod 8, then the lowest d.
int BestDisparity(const int16_t* s, int D, bool laneTies, bool vector, int& minS) {
#if STEREO_SGM_SSE2
  // Each lane tracks the lowest cost among the disparities with the same d mod 8, together with
  // its d. If the minimum occurs at d = 3 and d = 8, this returns 8, since lane 0 comes before
  // lane 3; the two-pass rule would return 3.
  if (vector && laneTies) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i best = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i d8 = best;
    const __m128i eight = _mm_set1_epi16(8);
    for (int d = 8; d < D; d += 8) {
      d8 = _mm_add_epi16(d8, eight);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + d));
      // The strict comparison keeps the earlier d when a lane meets the same cost again.
      const __m128i better = _mm_cmpgt_epi16(lanes, v);
      lanes = _mm_min_epi16(lanes, v);
      best = _mm_or_si128(_mm_and_si128(better, d8), _mm_andnot_si128(better, best));
    }
    const int16_t m = HorizontalMin(lanes);
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(lanes, _mm_set1_epi16(m)));
    alignas(16) int16_t bestLanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(bestLanes), best);
    minS = m;
    // The byte mask has two bits per 16-bit lane, hence the division by 2. It is never zero,
    // because m was taken from these same lanes.
    return bestLanes[__builtin_ctz(static_cast<unsigned>(mask)) / 2];
  }
  if (vector) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    for (int d = 8; d < D; d += 8)
      lanes = _mm_min_epi16(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + d)));
    const __m128i m = _mm_set1_epi16(HorizontalMin(lanes));
    // The loop needs no end condition: m was found in these D values, so some block must match.
    for (int d = 0;; d += 8) {
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + d)), m));
      if (mask) {
        minS = static_cast<int16_t>(_mm_cvtsi128_si32(m));
        return d + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
      }
    }
  }
#endif
  (void)vector;
  int best = 0;
  int m = s[0];
  for (int d = 1; d < D; ++d) {
    // On equal costs only a strictly smaller d mod 8 replaces the choice, so within one lane the
    // lowest d stays, as in the vector branch.
    if (s[d] < m || (laneTies && s[d] == m && d % 8 < best % 8)) {
      m = s[d];
      best = d;
    }
  }
  minS = m;
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct StereoSGM::Layout {
  // Divides one byte buffer into the work arrays of Run. W1 is the number of columns for which all
  // D candidates lie inside the right image, and D2 is the length of a path slot with its guards.
  int W = 0, H = 0, D = 0, W1 = 0, D2 = 0, SW2 = 0, SH2 = 0, sumRows = 0;
  bool fullDp = false;
  size_t costRow = 0;     // int16 values of one row of C (W1 x D)
  size_t lrRow = 0;       // int16 values of one row of path costs, borders included
  size_t minLrRow = 0;
  size_t c = 0, s = 0, sums = 0, pix = 0, lr[2] = {0, 0}, minLr[2] = {0, 0}, l5 = 0, minL5 = 0, second = 0,
         secondCost = 0, temp = 0, total = 0;  // byte offsets

  Layout(int width, int height, int disparities, int sw2, int sh2, bool full) {
    W = width;
    H = height;
    D = disparities;
    W1 = W - D;
    D2 = D + 2 * kPad;
    SW2 = sw2;
    SH2 = sh2;
    fullDp = full;
    // More window-sum rows than the image has are never used.
    sumRows = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(SH2) + 2, static_cast<int64_t>(H) + 1));
    costRow = static_cast<size_t>(W1) * D;
    // Two extra positions, at x = -1 and x = W1, give the border pixels a predecessor without a
    // test in the inner loop.
    lrRow = static_cast<size_t>(W1 + 2) * kPaths * D2;
    minLrRow = Round8(static_cast<size_t>(W1 + 2) * kPaths);
    size_t at = 0;
    auto take = [&](size_t bytes) {
      const size_t here = at;
      // Each block is rounded up to 16 bytes, so every offset stays 16-byte aligned as long as the
      // base is.
      at += (bytes + 15) & ~static_cast<size_t>(15);
      return here;
    };
    // The second pass reads C again and adds to the S of the first, so full mode keeps both for
    // the whole image. One-pass mode finishes each row before the next and needs a single row.
    const size_t kept = fullDp ? static_cast<size_t>(H) : 1;
    c = take(2 * costRow * kept);
    s = take(2 * costRow * kept);
    sums = take(2 * costRow * static_cast<size_t>(sumRows));
    pix = take(2 * costRow);
    lr[0] = take(2 * lrRow);
    lr[1] = take(2 * lrRow);
    minLr[0] = take(2 * minLrRow);
    minLr[1] = take(2 * minLrRow);
    l5 = take(2 * static_cast<size_t>(W1 + 2) * D2);
    minL5 = take(2 * Round8(static_cast<size_t>(W1 + 2)));
    second = take(2 * Round8(static_cast<size_t>(W)));
    secondCost = take(2 * Round8(static_cast<size_t>(W)));
    temp = take(16 * static_cast<size_t>(W));
    total = at + 1024;
  }
  static size_t Round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }
};

// Reads the settings, rejects values the matching code cannot handle with std::invalid_argument,
// and then derives the scale and the penalties. The tables depend on p1_ and p2_, so those are set
// first.
StereoSGM::StereoSGM(const ParamMap& params) {
  numDisparities_ = RequireIntParam(params, "sgbm_number_of_disparities");
  blockSide_ = RequireIntParam(params, "sgbm_sad_window_size");
  adaptiveP1_ = RequireBoolParam(params, "sgbm_adaptive_p1");
  p1Beta_ = RequireFloatParam(params, "sgbm_adaptive_p1_beta");
  p1Gamma_ = RequireFloatParam(params, "sgbm_adaptive_p1_gamma");
  adaptiveP2_ = RequireBoolParam(params, "sgbm_adaptive_p2");
  p2Beta_ = RequireFloatParam(params, "sgbm_adaptive_p2_beta");
  p2Gamma_ = RequireFloatParam(params, "sgbm_adaptive_p2_gamma");
  preFilterCap_ = RequireIntParam(params, "sgbm_prefilter_cap");
  uniquenessRatio_ = RequireIntParam(params, "sgbm_uniqueness_ratio");
  speckleWindowSize_ = RequireIntParam(params, "sgbm_speckle_window_size");
  fullDp_ = RequireBoolParam(params, "sgbm_full_dp");
  invalidReduce_ = RequireBoolParam(params, "sgbm_invalid_reduce");
  disparity1Check_ = RequireBoolParam(params, "sgbm_disparity1_check");
  disparity1Confidence_ = RequireIntParam(params, "sgbm_disparity1_confidence");
  downsample_ = RequireBoolParam(params, "sgbm_downsample");
  downsampleFactor_ = RequireIntParam(params, "sgbm_downsample_factor");
  gaussSize_ = RequireIntParam(params, "sgbm_gauss_size");
  gaussSigma_ = RequireIntParam(params, "sgbm_gauss_sigma");

  // The vector paths work on 8 disparities (D = 8) or 16 at a time.
  if (numDisparities_ != 8 && (numDisparities_ <= 0 || numDisparities_ % 16 != 0))
    throw std::invalid_argument("StereoSGM: sgbm_number_of_disparities must be 8 or a positive multiple of 16");
  // The clip table holds 8-bit values up to twice the effective cap.
  if (preFilterCap_ > 127) throw std::invalid_argument("StereoSGM: sgbm_prefilter_cap must be at most 127");
  if (downsample_ && (downsampleFactor_ < 0 || downsampleFactor_ > 30))
    throw std::invalid_argument("StereoSGM: sgbm_downsample_factor must be within 0..30");
  // The factor is an exponent: 3 reduces each side by 8. The limit of 30 keeps the shift inside an
  // int.
  scale_ = downsample_ ? 1 << downsampleFactor_ : 1;
  minDisparity_ = 0;
  p1_ = SquarePenalty(blockSide_, 8);
  p2_ = SquarePenalty(blockSide_, 32);

  // Entry i belongs to the intensity difference i - 255, which covers -255..255. The sign has no
  // influence, and differences of 0 and 1 share a penalty because m is at least 1.
  for (int i = 0; i < 511; ++i) {
    const float m = static_cast<float>(std::max(std::abs(i - 255), 1));
    const int64_t p1 = adaptiveP1_ ? TablePenalty(p1_, m, p1Beta_, p1Gamma_, "sgbm_adaptive_p1_beta/gamma") : p1_;
    // P2 is kept at least one above P1, so a large jump never costs less than a step of one. With
    // p1 = 200, p2_ = 800, beta 0.5, gamma 10 and m = 20, the quotient is 800 / 20 = 40 and the
    // entry becomes 201. This line runs even with adaptive P2 off, so a zero P2 denominator throws
    // in that case too.
    const int64_t p2 = std::max(TablePenalty(p2_, m, p2Beta_, p2Gamma_, "sgbm_adaptive_p2_beta/gamma"), p1 + 1);
    p1Table_[static_cast<size_t>(i)] = ClampPenalty(p1);
    p2Table_[static_cast<size_t>(i)] = ClampPenalty(p2);
  }
}

StereoSGM::~StereoSGM() = default;

// Run and calcPixelCostBT index both images with one size and as single bytes, so anything else is
// refused through cv::error before they start.
void StereoSGM::CheckPair(const cv::Mat& left, const cv::Mat& right) const {
  if (left.size() != right.size() || left.dims > 2 || right.dims > 2)
    Fail(cv::Error::StsUnmatchedSizes, "All the images must have the same size", "Compute", __LINE__);
  if (left.type() != CV_8UC1 || right.type() != CV_8UC1)
    Fail(cv::Error::StsUnsupportedFormat, "Both input images must have CV_8UC1", "Compute", __LINE__);
}

int StereoSGM::ComputeDisparity(const cv::Mat& left, const cv::Mat& right, cv::Mat& out) {
  CheckPair(left, right);
  // The caller's type is read before out is written. An empty out yields 16-bit signed values;
  // otherwise the existing type is kept.
  const int outType = out.empty() ? CV_16S : out.type();
  const cv::Size full = left.size();
  if (!downsample_) {
    disparityMap_.create(full, CV_16SC1);
    Run(left, right, disparityMap_);
  } else {
    const cv::Size reduced(full.width / scale_, full.height / scale_);
    // Integer division can reduce a small image to nothing: 100 x 100 with factor 7 is divided by
    // 128 and gives 0 x 0.
    if (!full.empty() && reduced.empty())
      Fail(cv::Error::StsOutOfRange, "sgbm_downsample_factor leaves no pixel of the images", "ComputeDisparity",
           __LINE__);
    if (!full.empty()) {
      cv::resize(left, reducedLeft_, reduced, 0, 0, cv::INTER_LINEAR);
      cv::resize(right, reducedRight_, reduced, 0, 0, cv::INTER_LINEAR);
    } else {
      reducedLeft_.create(reduced, CV_8UC1);
      reducedRight_.create(reduced, CV_8UC1);
    }
    disparityMap_.create(reduced, CV_16SC1);
    Run(reducedLeft_, reducedRight_, disparityMap_);
  }
  if (!disparityMap_.empty()) {
    // Smoothing and speckle removal work on the 1/16 pixel map, before it is enlarged. The speckle
    // limit of 16 is therefore one whole pixel of disparity, and removed regions receive the
    // invalid value.
    cv::medianBlur(disparityMap_, disparityMap_, 3);
    if (speckleWindowSize_ > 0) cv::filterSpeckles(disparityMap_, kInvalid, speckleWindowSize_, 16, speckleBuffer_);
  }
  if (!downsample_) {
    StereoSAD::ToWholePixels(disparityMap_, 0.0625, false, wholePixelMap_);
  } else {
    if (disparityMap_.empty()) {
      enlargedMap_.create(full, CV_16SC1);
    } else {
      // Nearest-neighbour enlargement copies values unchanged, so an invalid value is never
      // blended with a valid disparity next to it.
      cv::resize(disparityMap_, enlargedMap_, full, 0, 0, cv::INTER_NEAREST);
    }
    // A disparity measured in the reduced image spans scale_ times as many full-size pixels. With
    // scale_ = 2 the factor is 0.125, so a stored 80 (5 reduced pixels) stands for 10.
    StereoSAD::ToWholePixels(enlargedMap_, scale_ * 0.0625, true, wholePixelMap_);
  }
  wholePixelMap_.convertTo(out, outType, 1.0);
  return 0;
}

// Delivers the matcher's own map in 1/16 pixel units at the input size. The downsampling, median
// and speckle settings have no effect on this path.
void StereoSGM::Compute(const cv::Mat& left, const cv::Mat& right, cv::Mat& disparity) {
  CheckPair(left, right);
  disparity.create(left.size(), CV_16SC1);
  Run(left, right, disparity);
}

// Turns one row of summed costs into disparities. second and secondCost are scratch rows of width
// values that are refilled on each call, so nothing carries over from one row to the next.
void StereoSGM::SelectRow(const int16_t* s, int width, const SelectRules& rules, bool vector, int16_t* row,
                          int16_t* second, int16_t* secondCost) {
  const int D = rules.disparities, W1 = width - D;
  // Starting from invalid lets every rejection below simply skip the column. Columns 0 to D - 1
  // have no position in s and stay invalid.
  std::fill(row, row + width, kInvalid);
  std::fill(second, second + width, kInvalid);
  std::fill(secondCost, secondCost + width, kMaxCost);
  // Another disparity more than 1 away rejects the pixel if its cost x (100 - ratio) is below minS
  // x 100. With ratio 10 and minS = 90, a rival cost of 99 rejects (8910 < 9000) while 100 does
  // not. Direct neighbours of best are exempt, since costs close to a minimum are naturally
  // similar.
  const int64_t uniqueFactor = 100 - static_cast<int64_t>(rules.uniquenessRatio);
  const int64_t confidenceFactor = 100 - static_cast<int64_t>(rules.disparity1Confidence);
  for (int x = W1 - 1; x >= 0; --x) {
    const int16_t* sp = s + static_cast<size_t>(x) * D;
    const int X = x + D;
    int minS = 0;
    const int best = BestDisparity(sp, D, rules.laneTies, vector, minS);
    bool unique = true;
    for (int d = 0; d < D && unique; ++d)
      unique = !(std::abs(d - best) > 1 && sp[d] * uniqueFactor < static_cast<int64_t>(minS) * 100);
    if (!unique) {
      // With invalidReduce an ambiguous pixel is written as disparity 0 instead of invalid, unless
      // its cost is saturated. Either way it casts no vote in second.
      if (rules.invalidReduce && minS < kMaxCost) row[X] = 0;
      continue;
    }
    // A best of 1 is dropped when disparity 0 costs nearly as little, by the same percentage test.
    // The pixel stays invalid even with invalidReduce.
    if (rules.disparity1Check && best == 1 && sp[0] * confidenceFactor < static_cast<int64_t>(minS) * 100) continue;
    // X2 is the matching column in the right image. For each such column the cheapest match is
    // remembered, giving a disparity row as seen from the right for the check below. The strict
    // comparison lets the rightmost X win ties, because x runs downward.
    const int X2 = X - best;
    if (minS < secondCost[X2]) {
      secondCost[X2] = static_cast<int16_t>(minS);
      second[X2] = static_cast<int16_t>(best);
    }
    int value = 16 * best;
    // Fits a parabola through the three costs around best; the first and last disparity lack a
    // neighbour and stay whole. With best = 5 and costs 60, 30, 40 the denominator is 40, the
    // offset (20 x 16 + 40) / 80 = 4, and the value 84, or 5.25 pixels. The lower bound of 1 on
    // the denominator prevents a division by zero on flat costs.
    if (best > 0 && best < D - 1) {
      const int below = sp[best - 1], above = sp[best + 1];
      const int denominator = std::max(below + above - 2 * sp[best], 1);
      value += ((below - above) * 16 + denominator) / (2 * denominator);
    }
    row[X] = static_cast<int16_t>(value);
  }
  if (rules.invalidReduce) return;
  for (int X = D; X < width; ++X) {
    const int v = row[X];
    if (v == kInvalid) continue;
    // The fractional disparity is rounded down and up: 84 gives 5 and 6, while 80 gives 5 twice.
    // The pixel is rejected only if both right columns hold a disparity more than 1 away; a column
    // without a vote, still negative, keeps the pixel.
    const int dLow = v >> 4, dHigh = (v + 15) >> 4;
    const int xLow = X - dLow, xHigh = X - dHigh;
    if (xLow >= 0 && xLow < width && second[xLow] >= 0 && std::abs(second[xLow] - dLow) > 1 && xHigh >= 0 &&
        xHigh < width && second[xHigh] >= 0 && std::abs(second[xHigh] - dHigh) > 1)
      row[X] = kInvalid;
  }
}

void StereoSGM::Run(const cv::Mat& left, const cv::Mat& right, cv::Mat& disparity) {
  const int W = left.cols, H = left.rows, D = numDisparities_;
  // No column has all D candidates inside the right image, so the whole map is invalid. Everything
  // below relies on W1 being at least 1.
  if (W <= D) {
    disparity.setTo(kInvalid);
    return;
  }
  const bool vector = STEREO_SGM_SSE2 && cv::checkHardwareSupport(CV_CPU_SSE2);
  // At least 15 and always odd: a cap of 40 becomes 41. With the constructor's limit of 127 it
  // never exceeds 127, so 2 x ftzero still fits in a byte.
  const int ftzero = std::max(preFilterCap_, 15) | 1;
  // Side 5 gives a window reaching 2 pixels each way, and a side of 0 or less falls back to the
  // same reach.
  const int half = blockSide_ > 0 ? blockSide_ / 2 : 2;
  const int16_t p1 = ClampPenalty(p1_ > 0 ? p1_ : 2);
  // The fallback values apply when the block side is 0. P2 is again held above P1, as in the
  // tables.
  const int16_t p2 = ClampPenalty(std::max<int64_t>(p2_ > 0 ? p2_ : 5, static_cast<int64_t>(p1) + 1));
  const bool adaptive = adaptiveP1_ || adaptiveP2_;
  const int passes = fullDp_ ? 2 : 1;

  const Layout lay(W, H, D, half, half, fullDp_);
  // The buffer is a single-row cv::Mat, whose column count is an int, so larger layouts cannot be
  // allocated this way.
  if (lay.total + 16 > static_cast<size_t>(INT_MAX))
    Fail(cv::Error::StsNoMem, "The images are too large for the matching buffers", "Compute", __LINE__);
  // The buffer is kept between calls and replaced only when too small, so it may hold values of an
  // earlier run. Each array has to be written before it is read.
  if (workBuffer_.empty() || !workBuffer_.isContinuous() || workBuffer_.total() < lay.total + 16)
    workBuffer_.create(1, static_cast<int>(lay.total + 16), CV_8UC1);
  // Aligning can move the start by up to 15 bytes, which the extra 16 bytes of the allocation
  // cover.
  uint8_t* base = cv::alignPtr(workBuffer_.ptr<uint8_t>(), 16);
  auto at16 = [&](size_t offset) { return reinterpret_cast<int16_t*>(base + offset); };
  int16_t* const Cbuf = at16(lay.c);
  int16_t* const Sbuf = at16(lay.s);
  int16_t* const sums = at16(lay.sums);
  int16_t* const pix = at16(lay.pix);
  int16_t* const second = at16(lay.second);
  int16_t* const secondCost = at16(lay.secondCost);
  int16_t* const l5 = at16(lay.l5);
  int16_t* const minL5 = at16(lay.minL5);
  uint8_t* const temp = base + lay.temp;

  uint8_t clipTable[kTabSize];
  for (int k = 0; k < kTabSize; ++k)
    clipTable[k] = static_cast<uint8_t>(std::min(std::max(k - kTabOffset, -ftzero), ftzero) + ftzero);
  // Points at the entry for gradient 0, so negative gradients index backwards into the table.
  const uint8_t* clip = clipTable + kTabOffset;

  const size_t costRow = lay.costRow;
  // In one-pass mode each y maps to the same row, so the C of row y replaces that of row y - 1 in
  // place.
  auto rowC = [&](int y) { return Cbuf + (fullDp_ ? static_cast<size_t>(y) * costRow : 0); };
  auto rowS = [&](int y) { return Sbuf + (fullDp_ ? static_cast<size_t>(y) * costRow : 0); };
  auto sumRow = [&](int64_t k) { return sums + static_cast<size_t>(k % lay.sumRows) * costRow; };
  auto computeSums = [&](int k) {
    calcPixelCostBT(left, right, k, 0, D, pix, temp, clip, vector);
    WindowSums(pix, lay.W1, D, half, sumRow(k));
  };
  // C of row y: the window sums of rows y - SH2 .. y + SH2 (row 0 repeated above the image);
  // once y + SH2 leaves the image the row keeps the C of the row before.
  auto updateCost = [&](int y) {
    int16_t* C = rowC(y);
    if (y == 0) {
      const int64_t inside = std::min<int64_t>(half, H - 1);
      // The first row fills the ring with all the rows its window can reach. Later rows compute
      // just one new row each, so updateCost must be called for y = 0, 1, 2 and so on without a
      // gap.
      for (int k = 0; k <= inside; ++k) computeSums(k);
      const uint32_t first = static_cast<uint32_t>(static_cast<int64_t>(half) + 1) & 0xffffu;
      const uint32_t repeat = static_cast<uint32_t>(half - inside) & 0xffffu;
      const int16_t* h0 = sumRow(0);
      const int16_t* hLast = sumRow(inside);
      for (size_t i = 0; i < costRow; ++i) {
        uint32_t sum = first * static_cast<uint16_t>(h0[i]) + repeat * static_cast<uint16_t>(hLast[i]);
        for (int64_t k = 1; k <= inside; ++k) sum += static_cast<uint16_t>(sumRow(k)[i]);
        C[i] = Wrap16(sum);
      }
      return;
    }
    const int16_t* previous = rowC(y - 1);
    const int64_t k = static_cast<int64_t>(y) + half;
    if (k >= H) {
      // In one-pass mode both pointers are the same row, which already holds the right values.
      if (C != previous) std::memcpy(C, previous, costRow * sizeof(int16_t));
      return;
    }
    computeSums(static_cast<int>(k));
    const int16_t* add = sumRow(k);
    // The row leaving the window is held at 0, matching the copies of row 0 counted in the first
    // sum. The ring is long enough that this row has not been overwritten yet.
    const int16_t* sub = sumRow(std::max<int64_t>(static_cast<int64_t>(y) - half - 1, 0));
    for (size_t i = 0; i < costRow; ++i)
      C[i] = Wrap16(static_cast<uint32_t>(static_cast<uint16_t>(previous[i])) + static_cast<uint16_t>(add[i]) -
                    static_cast<uint16_t>(sub[i]));
  };

  // Path-cost rows: a slot per (position, path) of [kPad | D costs | kPad]; costs of positions
  // and rows not computed in the pass stay 0, the values at d = -1 and d = D are 32767.
  auto resetPathRow = [&](int16_t* row, size_t slots) {
    for (size_t slot = 0; slot < slots; ++slot) {
      int16_t* p = row + slot * lay.D2;
      std::fill(p, p + kPad, kMaxCost);
      std::fill(p + kPad, p + kPad + D, int16_t{0});
      std::fill(p + kPad + D, p + lay.D2, kMaxCost);
    }
  };
  // Position -1 is the first slot group, hence x + 1. The returned pointer is at d = 0, just past
  // the leading guard.
  auto pathCost = [&](int16_t* row, int x, int path) {
    return row + (static_cast<size_t>(x + 1) * kPaths + path) * lay.D2 + kPad;
  };
  auto pathMin = [&](int16_t* row, int x, int path) { return row + static_cast<size_t>(x + 1) * kPaths + path; };
  const size_t slotsPerRow = static_cast<size_t>(lay.W1 + 2) * kPaths;
  // The fifth path needs one slot per position. The slot at x = W1 is never written, so its zeros
  // start the path afresh on every row without another reset.
  resetPathRow(l5, static_cast<size_t>(lay.W1 + 2));
  std::fill(minL5, minL5 + lay.W1 + 2, int16_t{0});

  const SelectRules rules{D, !fullDp_, uniquenessRatio_, invalidReduce_, disparity1Check_, disparity1Confidence_};
  // In adaptive mode the four paths leave out the outermost rows and positions. Their slots stay
  // 0, so the first pixels visited start with L = C.
  const int firstRow = adaptive ? 1 : 0, lastRow = adaptive ? H - 2 : H - 1;
  const int firstPos = adaptive ? 1 : 0, lastPos = adaptive ? lay.W1 - 2 : lay.W1 - 1;
  // Rows the run never visits (adaptive mode) carry the invalid value.
  for (int y = 0; y < H; ++y)
    if (y < firstRow || y > lastRow) disparity.row(y).setTo(kInvalid);

  auto penalties = [&](const uint8_t* row, int X, const uint8_t* rowQ, int xq, int16_t& P1, int16_t& P2) {
    P1 = p1;
    P2 = p2;
    if (!adaptive) return;
    // The intensity step between the pixel and its predecessor selects the penalty, and a
    // predecessor outside the positions counts as no step. The difference lies in -255..255, so
    // adding 255 gives a valid index into the 511 entries.
    const int t = xq >= 0 && xq < lay.W1 ? row[X] - rowQ[xq + D] : 0;
    if (adaptiveP1_) P1 = p1Table_[static_cast<size_t>(t + 255)];
    if (adaptiveP2_) P2 = p2Table_[static_cast<size_t>(t + 255)];
  };

  for (int pass = 1; pass <= passes; ++pass) {
    int16_t* current = at16(lay.lr[0]);
    int16_t* previous = at16(lay.lr[1]);
    int16_t* minCurrent = at16(lay.minLr[0]);
    int16_t* minPrevious = at16(lay.minLr[1]);
    // Both buffers are cleared for each pass, because the second runs the other way and must not
    // start from the last rows of the first.
    resetPathRow(current, slotsPerRow);
    resetPathRow(previous, slotsPerRow);
    std::fill(minCurrent, minCurrent + lay.minLrRow, int16_t{0});
    std::fill(minPrevious, minPrevious + lay.minLrRow, int16_t{0});
    const bool down = pass == 1;
    const int dx = down ? 1 : -1, dy = down ? 1 : -1;
    for (int y = down ? 0 : H - 1; y >= 0 && y < H; y += dy) {
      // Runs before the row test below, since the window sums need every row in turn, including
      // those the paths skip. S is cleared only in the first pass, as the second adds to it.
      if (down) {
        updateCost(y);
        std::fill(rowS(y), rowS(y) + costRow, int16_t{0});
      }
      if (y < firstRow || y > lastRow) continue;
      const int16_t* C = rowC(y);
      int16_t* S = rowS(y);
      const int yq = y - dy;
      const uint8_t* image = left.ptr<uint8_t>(y);
      // The clamp only keeps the row pointer inside the image at the first row of a pass.
      const uint8_t* imageQ = left.ptr<uint8_t>(std::clamp(yq, 0, H - 1));
      for (int x = down ? firstPos : lastPos; x >= firstPos && x <= lastPos; x += dx) {
        const int X = x + D;
        // Path 0 comes from the position just done in this row, paths 1 to 3 from the three
        // nearest positions in the row before. In the second pass both steps are reversed, so the
        // two passes together cover eight directions.
        const int fromX[kPaths] = {x - dx, x - 1, x, x + 1};
        const int16_t* Lq[kPaths];
        int16_t minLq[kPaths], P1[kPaths], P2[kPaths];
        for (int path = 0; path < kPaths; ++path) {
          // Path 0 depends on results of this same row, so x must advance by dx and the positions
          // of a row cannot be reordered.
          int16_t* rowQ = path == 0 ? current : previous;
          int16_t* minRowQ = path == 0 ? minCurrent : minPrevious;
          penalties(image, X, path == 0 ? image : imageQ, fromX[path], P1[path], P2[path]);
          Lq[path] = pathCost(rowQ, fromX[path], path);
          minLq[path] = *pathMin(minRowQ, fromX[path], path);
        }
        // The slots of one position's paths follow each other; so do their minima.
        FourPaths(vector, C + static_cast<size_t>(x) * D, Lq, minLq, P1, P2, D, lay.D2, pathCost(current, x, 0),
                  S + static_cast<size_t>(x) * D, pathMin(minCurrent, x, 0));
      }
      // Without a second pass nothing would arrive from the right within the row, so this sweep
      // adds that direction to S before SelectRow reads it.
      if (passes == 1) {
        // The fifth path, right to left over every position of the row.
        for (int x = lay.W1 - 1; x >= 0; --x) {
          int16_t P1, P2;
          penalties(image, x + D, image, x + 1, P1, P2);
          int16_t* L = l5 + static_cast<size_t>(x + 1) * lay.D2 + kPad;
          // Slot x + 1 holds the predecessor at position x, and its minimum sits at index x + 2
          // because of the border entry in front.
          minL5[x + 1] = PathStep(vector, C + static_cast<size_t>(x) * D, L + lay.D2, minL5[x + 2], P1, P2, D, L);
          int16_t* sp = S + static_cast<size_t>(x) * D;
          for (int d = 0; d < D; ++d) sp[d] = Sat16(sp[d] + L[d]);
        }
      }
      // S is complete only in the last pass, once all the paths of this row have been added.
      if (pass == passes) SelectRow(S, W, rules, vector, disparity.ptr<int16_t>(y), second, secondCost);
      // The finished row becomes the predecessor of the next one. The other buffer's old costs are
      // overwritten position by position before path 0 reads them, while the border slots still
      // hold their zeros.
      std::swap(current, previous);
      std::swap(minCurrent, minPrevious);
    }
  }
}
