// The block matcher's SAD search over stripes of rows, and the left-right consistency check.
#include "depth/FindStereoCorrespInvoker.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <emmintrin.h>

namespace vmo {
namespace {

// Matches two images by the sum of absolute differences (SAD) over a window, then drops matches
// that the second image contradicts. The parallel body turns stripe numbers into rows, marks those
// outside the valid rectangle as invalid and gives the rest to SearchPass, which slides per-column
// sums down and across the image and writes disparity and cost. The 16-bit mode makes one pass;
// the 32-bit mode first fills its rows with the invalid value, then makes one pass per window
// size. The left-right check reads disparity and cost together, so it has to follow the search.
constexpr int16_t kNoCost = 32767;  // stored where the search finds no cost, so no stale cost is read

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Index of the smallest SAD. The 16-bit search keeps the smallest index within each of eight
// lanes (index mod 8), then compares lanes 0-3 with 4-7, 0-1 with 2-3, 0 with 1, a tie keeping
// the lower lane; the 32-bit search keeps the smallest index.
int BestIndex(const int* sad, int n, bool lanes) {
  if (!lanes) {
    int best = 0;
    for (int i = 1; i < n; ++i)
      if (sad[i] < sad[best]) best = i;
    return best;
  }
  // Lane mode reads the first eight entries unconditionally, so n must be at least 8. The lane
  // order decides ties: with equal minima at indices 3 and 8, index 8 wins because it belongs to
  // lane 0.
  int lane[8];
  for (int l = 0; l < 8; ++l) {
    lane[l] = l;
    for (int i = l + 8; i < n; i += 8)
      if (sad[i] < sad[lane[l]]) lane[l] = i;
  }
  for (int half = 4; half >= 1; half /= 2)
    for (int l = 0; l < half; ++l)
      if (sad[lane[l + half]] < sad[lane[l]]) lane[l] = lane[l + half];
  return lane[0];
}

// cs[i] += sign x |va - b[i]| for i < n (n a multiple of 4), SSE2.
void AddAbsDiff(int* cs, uint8_t va, const uint8_t* b, int n, int sign) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(va));
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Unsigned subtraction saturates at 0, so one of the two differences is always zero and the OR
    // yields the absolute value: for 10 and 14 the halves are 0 and 4.
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, v), _mm_subs_epu8(v, a));
    const __m128i lo = _mm_unpacklo_epi8(diff, zero), hi = _mm_unpackhi_epi8(diff, zero);
    // Interleaving with zero widens the sixteen byte differences to four groups of 32-bit
    // integers, in index order, to match the int sums in cs.
    const __m128i parts[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) {
      __m128i* dst = reinterpret_cast<__m128i*>(cs + i + 4 * k);
      const __m128i cur = _mm_loadu_si128(dst);
      _mm_storeu_si128(dst, sign > 0 ? _mm_add_epi32(cur, parts[k]) : _mm_sub_epi32(cur, parts[k]));
    }
  }
  for (; i < n; ++i) cs[i] += sign * std::abs(va - b[i]);
}

// sad[i] += in[i] - out[i], SSE2.
void SlideSums(int* sad, const int* in, const int* out, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* dst = reinterpret_cast<__m128i*>(sad + i);
    const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)));
    _mm_storeu_si128(dst, _mm_add_epi32(_mm_loadu_si128(dst), d));
  }
  for (; i < n; ++i) sad[i] += in[i] - out[i];
}

struct Pass {
  // Only window / 2 is used, as the radius, so the window covers 2 * (window / 2) + 1 pixels a
  // side; 21 gives radius 10.
  int window;
  bool shorts;      // 16-bit search rules
  bool keepFirst;   // refinement: a disparity already found stays
};

// One search pass over rows [row0, row1) of the images; disparity and cost rows are the image's.
void SearchPass(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity, cv::Mat& cost, int row0, int row1,
                const BlockMatchParams& p, const Pass& pass) {
  const int W = first.cols, H = first.rows;
  const int D = p.numDisparities, m = p.minDisparity;
  // Disparities are stored in sixteenths of a pixel. The invalid value lies one whole pixel below
  // the smallest disparity, so no result can equal it: the lowest sub-pixel result is 16 * m - 8.
  const int F = (m - 1) * 16;
  // Candidate columns run from lofs for width1 columns. With W 640, D 64 and m 0, lofs is 63 and
  // width1 is 577, which gives columns 63 to 639.
  const int lofs = std::max(D - 1 + m, 0), rofs = -std::min(D - 1 + m, 0);
  const int width1 = W - rofs - D + 1;
  const int r = pass.window / 2;
  const int cap = p.preFilterCap;
  const int span = W + 2 * r;  // window columns -r .. W - 1 + r
  // Each column x owns D consecutive sums starting at (x + r) * D, one per candidate, over the
  // window's rows. texCol holds one texture sum per column, indexed by x + r.
  std::vector<int> colSum(static_cast<size_t>(span) * D), texCol(static_cast<size_t>(span));
  std::vector<int> sad(static_cast<size_t>(D));
  // The ratio as a fraction of 256, truncated: 15 becomes 38, so a minimum of 1000 gives a
  // threshold of 1148 in the 16-bit search, against 1150 in the 32-bit one.
  const int uniq16 = p.uniquenessRatio * 256 / 100;
  // The vector loops do the same integer sums as the scalar ones, so both give the same bytes.
  const bool vector = cv::checkHardwareSupport(CV_CPU_SSE2);

  // Adds (sign 1) or removes (sign -1) one image row from all column sums. Rows and columns
  // outside the image repeat the border pixel; because both signs clamp alike, whatever was added
  // is later removed exactly.
  auto addRow = [&](int yy, int sign) {
    const uint8_t* a = first.ptr<uint8_t>(Clamp(yy, 0, H - 1));
    const uint8_t* b = second.ptr<uint8_t>(Clamp(yy, 0, H - 1));
    for (int x = -r; x < W + r; ++x) {
      const int va = a[Clamp(x, 0, W - 1)];
      int* cs = &colSum[static_cast<size_t>(x + r) * D];
      // Candidate i reads second column x - (m + D - 1) + i: one contiguous run unless clamped.
      const int firstCol = x - (m + D - 1);
      if (vector && firstCol >= 0 && firstCol + D - 1 <= W - 1) {
        AddAbsDiff(cs, static_cast<uint8_t>(va), b + firstCol, D, sign);
        texCol[static_cast<size_t>(x + r)] += sign * std::abs(va - cap);
        continue;
      }
      for (int i = 0; i < D; ++i) {
        const int delta = m + D - 1 - i;
        cs[i] += sign * std::abs(va - b[Clamp(x - delta, 0, W - 1)]);
      }
      texCol[static_cast<size_t>(x + r)] += sign * std::abs(va - cap);
    }
  };
  // The sums are built afresh for the first row, so a pass depends on no other stripe. Later rows
  // only add the row entering the window and remove the one leaving it.
  for (int yy = row0 - r; yy <= row0 + r; ++yy) addRow(yy, 1);

  for (int y = row0; y < row1; ++y) {
    if (y > row0) {
      addRow(y + r, 1);
      addRow(y - r - 1, -1);
    }
    int16_t* dptr = disparity.ptr<int16_t>(y);
    int16_t* cptr = cost.ptr<int16_t>(y);
    for (int x = 0; x < W; ++x) {
      if (x < lofs || x >= lofs + width1) {
        dptr[x] = static_cast<int16_t>(F);
        cptr[x] = kNoCost;
      }
    }
    // The test comes after the column sums have moved and after the loop above has marked the
    // whole row invalid, so nothing is left to search.
    if (width1 < 1) continue;
    std::fill(sad.begin(), sad.end(), 0);
    int tex = 0;
    // Builds the window around the first candidate column in full; the columns after it only
    // exchange one column sum for another.
    for (int x = lofs - r; x <= lofs + r; ++x) {
      const int* cs = &colSum[static_cast<size_t>(x + r) * D];
      for (int i = 0; i < D; ++i) sad[static_cast<size_t>(i)] += cs[i];
      tex += texCol[static_cast<size_t>(x + r)];
    }
    for (int X = lofs; X < lofs + width1; ++X) {
      if (X > lofs) {
        const int* in = &colSum[static_cast<size_t>(X + r + r) * D];
        const int* out = &colSum[static_cast<size_t>(X - r - 1 + r) * D];
        if (vector) {
          SlideSums(sad.data(), in, out, D);
        } else {
          for (int i = 0; i < D; ++i) sad[static_cast<size_t>(i)] += in[i] - out[i];
        }
        // The leaving column is X - r - 1, whose index after adding r is X - 1.
        tex += texCol[static_cast<size_t>(X + r + r)] - texCol[static_cast<size_t>(X - 1)];
      }
      // The 16-bit search holds its sums in 16 bits; they only exceed that without the pre-filter.
      int s[512 + 16];
      const int* sp = sad.data();
      // Declared outside the branch because sp may point into it until the end of this column's
      // work. It allocates only when D exceeds 512.
      std::vector<int> big;
      if (pass.shorts) {
        int* t = D <= 512 ? s : (big.resize(static_cast<size_t>(D)), big.data());
        for (int i = 0; i < D; ++i) t[i] = std::min(sad[static_cast<size_t>(i)], 65535);
        sp = t;
      }
      const int best = BestIndex(sp, D, pass.shorts);
      const int minSad = sp[best];
      // tex sums the distance of the first image's window pixels from preFilterCap, so a window
      // whose values all lie near the cap is rejected as having too little texture.
      bool ok = tex >= p.textureThreshold;
      if (ok && p.uniquenessRatio > 0 && D > 0) {
        const long long thresh = pass.shorts ? minSad + ((static_cast<long long>(minSad) * uniq16) >> 8)
                                             : minSad + static_cast<long long>(minSad) * p.uniquenessRatio / 100;
        // The direct neighbours of the best candidate are exempt, since they belong to the same
        // minimum. Any other candidate at or below the threshold makes the match ambiguous.
        for (int i = 0; i < D && ok; ++i)
          if (std::abs(i - best) >= 2 && sp[i] <= thresh) ok = false;
      }
      if (!ok) {
        dptr[X] = static_cast<int16_t>(F);
        cptr[X] = kNoCost;
        continue;
      }
      // Candidates are stored from the largest disparity down: with m 0 and D 64, index 0 means
      // disparity 63 and index 63 means 0.
      const int dstar = m + D - 1 - best;
      int value;
      // SAD(d* - 1) sits at index best + 1, SAD(d* + 1) at best - 1.
      if (pass.shorts && (best == 0 || best == D - 1)) {
        value = dstar * 16;
      } else {
        // At either end of the range the missing neighbour is replaced by the existing one. Both
        // are then equal, delta is 0 and the result is the whole disparity.
        const int pm = best + 1 < D ? sp[best + 1] : sp[best - 1 >= 0 ? best - 1 : best];
        const int nm = best - 1 >= 0 ? sp[best - 1] : sp[best + 1 < D ? best + 1 : best];
        // k is twice the larger neighbour's rise above the minimum, so delta stays within half a
        // pixel, in 256ths. With minimum 100, pm 140 and nm 120, k is 80 and delta 64; for dstar
        // 10 the value is (2560 + 64 + 15) >> 4 = 164, or 10.25 pixels. k is 0 only when all three
        // costs are equal.
        const long long k = static_cast<long long>(pm) + nm - 2LL * minSad + std::llabs(static_cast<long long>(pm) - nm);
        const long long delta = k == 0 ? 0 : (static_cast<long long>(pm) - nm) * 256 / k;
        value = static_cast<int>((256LL * dstar + delta + 15) >> 4);
      }
      cptr[X] = static_cast<int16_t>(std::min(minSad, 32767));
      // F doubles as the mark for an empty pixel, which is why the rows must be filled with it
      // before the first refinement pass.
      if (!pass.keepFirst || dptr[X] == F) dptr[X] = static_cast<int16_t>(value);
    }
  }
}

}  // namespace

// Only the addresses of the four matrices are kept, so they must outlive this object; the
// parameters are copied. The pointers also let the const call operator write the results.
FindStereoCorrespInvoker::FindStereoCorrespInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity,
                                                   cv::Mat& costImage, const BlockMatchParams& params,
                                                   int stripeCount, bool useShorts, cv::Rect validDisparityRect,
                                                   int refineIterations, int windowStep)
    : first_(&first),
      second_(&second),
      disparity_(&disparity),
      costImage_(&costImage),
      params_(params),
      stripeCount_(stripeCount),
      useShorts_(useShorts),
      validDisparityRect_(validDisparityRect),
      refineIterations_(refineIterations),
      windowStep_(windowStep) {}

void FindStereoCorrespInvoker::operator()(const cv::Range& range) const {
  const int W = first_->cols, H = first_->rows;
  const int F = (params_.minDisparity - 1) * 16;
  // Neighbouring stripes compute their common border with the same formula, so they leave no gap
  // and no overlap: 100 rows in 3 stripes give 0-33, 33-66 and 66-100, ends excluded. The product
  // is taken in 64 bits to avoid overflow.
  const int rowA = std::min(static_cast<int>(static_cast<long long>(H) * range.start / stripeCount_), H);
  const int rowB = std::min(static_cast<int>(static_cast<long long>(H) * range.end / stripeCount_), H);
  const cv::Rect region = validDisparityRect_ & cv::Rect(0, rowA, W, rowB - rowA);
  auto invalidRows = [&](int a, int b) {
    if (a >= b) return;
    disparity_->rowRange(a, b).setTo(F);
    costImage_->rowRange(a, b).setTo(kNoCost);
  };
  if (region.empty()) {
    invalidRows(rowA, rowB);
    return;
  }
  const int row0 = region.y, row1 = region.y + region.height;
  invalidRows(rowA, row0);
  invalidRows(row1, rowB);

  cv::Mat scratch;
  cv::Mat* cost = costImage_;
  // Without the left-right check no one here reads the costs again, so they go to a matrix local
  // to this call and the cost image keeps its values in the searched rows.
  if (params_.disp12MaxDiff < 0) {
    scratch.create(costImage_->size(), CV_16SC1);
    cost = &scratch;
  }
  if (useShorts_) {
    SearchPass(*first_, *second_, *disparity_, *cost, row0, row1, params_, {params_.SADWindowSize, true, false});
  } else {
    disparity_->rowRange(row0, row1).setTo(F);
    cost->rowRange(row0, row1).setTo(kNoCost);
    // With a window of 21, a step of 4 and 2 refinements the passes use 21, 25 and 29.
    for (int k = 0; k <= refineIterations_; ++k)
      SearchPass(*first_, *second_, *disparity_, *cost, row0, row1, params_,
                 {params_.SADWindowSize + k * windowStep_, false, true});
  }
  if (params_.disp12MaxDiff >= 0)
    validateDisparity(disparity_->rowRange(row0, row1), costImage_->rowRange(row0, row1), params_.minDisparity,
                      params_.numDisparities, params_.disp12MaxDiff);
  // Columns outside the valid rectangle are cleared only after the check, so their matches still
  // compete for columns of the second image. Their costs are left as they are.
  for (int y = row0; y < row1; ++y) {
    int16_t* d = disparity_->ptr<int16_t>(y);
    for (int x = 0; x < region.x; ++x) d[x] = static_cast<int16_t>(F);
    for (int x = region.x + region.width; x < W; ++x) d[x] = static_cast<int16_t>(F);
  }
}

void validateDisparity(cv::InputOutputArray disparityArray, cv::InputArray costArray, int minDisparity,
                       int numberOfDisparities, int disp12MaxDiff) {
  // The header shares its pixels with the caller's array, so the check edits the disparities in
  // place.
  cv::Mat disp = disparityArray.getMat();
  const cv::Mat cost = costArray.getMat();
  const int costType = cost.type();
  if (!(numberOfDisparities > 0 && disp.type() == CV_16S && (costType == CV_16S || costType == CV_32S) &&
        disp.size() == cost.size()))
    cv::error(cv::Error::StsAssert,
              "numberOfDisparities > 0 && disp.type() == CV_16S && (costType == CV_16S || costType == CV_32S) && "
              "disp.size() == cost.size()",
              "validateDisparity", __FILE__, __LINE__);
  const int cols = disp.cols;
  const int minD = minDisparity, maxD = minDisparity + numberOfDisparities;
  const int x0 = std::max(maxD, 0), x1 = cols + std::min(minD, 0);
  const int invalid = (minD - 1) * 16;
  const int maxDiff = disp12MaxDiff * 16;
  // For every column of the second image these hold the cheapest match that lands there and its
  // cost. They are reset for each row.
  std::vector<int> disp2(static_cast<size_t>(cols));
  std::vector<int> cost2(static_cast<size_t>(cols));
  for (int y = 0; y < disp.rows; ++y) {
    int16_t* d = disp.ptr<int16_t>(y);
    auto costAt = [&](int x) {
      return costType == CV_16S ? static_cast<int>(cost.ptr<int16_t>(y)[x]) : cost.ptr<int32_t>(y)[x];
    };
    std::fill(disp2.begin(), disp2.end(), invalid);
    std::fill(cost2.begin(), cost2.end(), INT_MAX);
    for (int x = x0; x < x1; ++x) {
      // Never shifted to the right: an invalid disparity lands on its own column.
      const int xx = x - std::max(0, (d[x] + 8) >> 4);
      if (xx < 0 || xx >= cols) continue;
      const int c = costAt(x);
      // The strict comparison lets the leftmost of equally cheap matches keep the column.
      if (cost2[static_cast<size_t>(xx)] > c) {
        cost2[static_cast<size_t>(xx)] = c;
        disp2[static_cast<size_t>(xx)] = d[x];
      }
    }
    for (int x = x0; x < x1; ++x) {
      const int v = d[x];
      if (v == invalid) continue;
      // A fractional disparity points between two columns, and both are tested: 164 (10.25 pixels)
      // gives x - 10 and x - 11. The match is dropped only if both columns hold a valid disparity
      // and both differ by more than maxDiff, so one agreeing or unclaimed column saves it.
      const int xa = x - (v >> 4), xb = x - ((v + 15) >> 4);
      if (xa >= 0 && xa < cols && xb >= 0 && xb < cols) {
        const int da = disp2[static_cast<size_t>(xa)], db = disp2[static_cast<size_t>(xb)];
        if (da > invalid && db > invalid && std::abs(da - v) > maxDiff && std::abs(db - v) > maxDiff)
          d[x] = static_cast<int16_t>(invalid);
      }
    }
  }
}

}  // namespace vmo
