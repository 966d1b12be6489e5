// Block-matching stereo. The search, pre-filter and consistency check follow the block matcher
// of OpenCV's calib3d module (BSD licence: Copyright (C) 2000-2008, Intel Corporation;
// Copyright (C) 2009, Willow Garage Inc.; all rights reserved. Redistribution and use in source
// and binary forms, with or without modification, are permitted provided that the copyright
// notice, this list of conditions and the disclaimer are retained. This software is provided by
// the copyright holders and contributors "as is" and any express or implied warranties are
// disclaimed.)
#include "depth/StereoSAD.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ue/ParamReaders.h"

namespace vmo {
namespace {

constexpr int kDispShift = 4;
constexpr short kNoCost = SHRT_MAX;  // cost of a pixel without a match: never wins the check
constexpr const char* kUnit = "RA_Dazu/DepthGenerator/StereoSAD";

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool UseSse2() {
#if defined(__SSE2__)
  return cv::checkHardwareSupport(CV_CPU_SSE2);
#else
  return false;
#endif
}

// One pass of the SAD search over the rows [row0, row1) with window w. Sum is uint16_t for
// the 16-bit search (modular sums, signed comparisons, lane tie rule) and int for the 32-bit.
template <typename Sum>
void SearchPass(const cv::Mat& L, const cv::Mat& R, cv::Mat& disp, cv::Mat* cost, int row0,
                int row1, const StereoBMParams& p, int w, bool firstPass) {
  constexpr bool kShorts = sizeof(Sum) == 2;
  const int W = L.cols, H = L.rows;
  const int D = p.numDisparities, m = p.minDisparity;
  const int wsz2 = w / 2;
  const int lofs = std::max(D - 1 + m, 0), rofs = -std::min(D - 1 + m, 0);
  const int width1 = W - rofs - D + 1;
  const short F = static_cast<short>((m - 1) * 16);
  const int cap = p.preFilterCap;
  const int tex = p.textureThreshold, uniq = p.uniquenessRatio;
  const int rowBase = row0 - wsz2 - 1;
  const int nrows = (row1 + wsz2) - rowBase;
  const bool simd = kShorts && UseSse2();

  std::vector<Sum> hsad(static_cast<size_t>(nrows) * D + 8);
  std::vector<int> htext(nrows);
  std::vector<Sum> sad(D + 8);
  std::vector<const uchar*> lrow(nrows), rrow(nrows);
  for (int r = 0; r < nrows; ++r) {
    lrow[r] = L.ptr<uchar>(Clamp(rowBase + r, 0, H - 1));
    rrow[r] = R.ptr<uchar>(Clamp(rowBase + r, 0, H - 1));
  }
  uchar tab[256];
  for (int v = 0; v < 256; ++v) tab[v] = static_cast<uchar>(std::abs(v - cap));

  auto setNone = [&](int y, int x) {
    disp.at<short>(y, x) = F;
    if (cost) cost->at<short>(y, x) = kNoCost;
  };
  for (int y = row0; y < row1; ++y) {
    for (int x = 0; x < std::min(lofs, W); ++x) setNone(y, x);
    for (int x = std::max(lofs + width1, 0); x < W; ++x) setNone(y, x);
  }
  if (width1 < 1) return;

  // Adds sign * |L(col) - R(col - delta_i)| for all candidates i to the row sums.
  auto addColumn = [&](int col, int sign) {
    const int lc = Clamp(col, 0, W - 1);
    const int rstart = col - (D - 1 + m);  // second-image column of candidate 0
    const bool contiguous = rstart >= 0 && rstart + D - 1 <= W - 1;
    for (int r = 0; r < nrows; ++r) {
      const int lv = lrow[r][lc];
      Sum* hs = &hsad[static_cast<size_t>(r) * D];
      const uchar* rr = rrow[r];
      htext[r] += sign * tab[lv];
#if defined(__SSE2__)
      if (simd && contiguous) {
        const __m128i lv8 = _mm_set1_epi8(static_cast<char>(lv)), z = _mm_setzero_si128();
        for (int i = 0; i < D; i += 16) {
          __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rr + rstart + i));
          __m128i diff = _mm_or_si128(_mm_subs_epu8(lv8, rv), _mm_subs_epu8(rv, lv8));
          __m128i lo = _mm_unpacklo_epi8(diff, z), hi = _mm_unpackhi_epi8(diff, z);
          __m128i* h = reinterpret_cast<__m128i*>(hs + i);
          if (sign > 0) {
            _mm_storeu_si128(h, _mm_add_epi16(_mm_loadu_si128(h), lo));
            _mm_storeu_si128(h + 1, _mm_add_epi16(_mm_loadu_si128(h + 1), hi));
          } else {
            _mm_storeu_si128(h, _mm_sub_epi16(_mm_loadu_si128(h), lo));
            _mm_storeu_si128(h + 1, _mm_sub_epi16(_mm_loadu_si128(h + 1), hi));
          }
        }
        continue;
      }
#endif
      for (int i = 0; i < D; ++i) {
        const int rc = contiguous ? rstart + i : Clamp(rstart + i, 0, W - 1);
        const int d = std::abs(lv - rr[rc]);
        hs[i] = static_cast<Sum>(sign > 0 ? hs[i] + d : hs[i] - d);
      }
    }
  };

  std::fill(hsad.begin(), hsad.end(), Sum(0));
  std::fill(htext.begin(), htext.end(), 0);
  for (int dx = -wsz2; dx <= wsz2; ++dx) addColumn(lofs + dx, 1);

  for (int X = lofs; X < lofs + width1; ++X) {
    if (X > lofs) {
      addColumn(X + wsz2, 1);
      addColumn(X - wsz2 - 1, -1);
    }
    // Window sums of the first row of the stripe, then slid down.
    std::fill(sad.begin(), sad.end(), Sum(0));
    int tsum = 0;
    for (int r = 1; r <= w; ++r) {
      const Sum* hs = &hsad[static_cast<size_t>(r) * D];
      for (int i = 0; i < D; ++i) sad[i] = static_cast<Sum>(sad[i] + hs[i]);
      tsum += htext[r];
    }
    for (int y = row0; y < row1; ++y) {
      const int r = y - rowBase;  // window rows r - wsz2 .. r + wsz2
      if (y > row0) {
        const Sum* add = &hsad[static_cast<size_t>(r + wsz2) * D];
        const Sum* sub = &hsad[static_cast<size_t>(r - wsz2 - 1) * D];
#if defined(__SSE2__)
        if (simd) {
          for (int i = 0; i < D; i += 8) {
            __m128i* s = reinterpret_cast<__m128i*>(sad.data() + i);
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + i));
            _mm_storeu_si128(s, _mm_add_epi16(_mm_loadu_si128(s), _mm_sub_epi16(a, b)));
          }
        } else
#endif
          for (int i = 0; i < D; ++i) sad[i] = static_cast<Sum>(sad[i] + add[i] - sub[i]);
        tsum += htext[r + wsz2] - htext[r - wsz2 - 1];
      }
      short& dout = disp.at<short>(y, X);
      short scratch = 0;
      short& cout = cost ? cost->at<short>(y, X) : scratch;

      if (tsum < tex) { dout = F; cout = kNoCost; continue; }
      int minsad = INT_MAX, mind = 0;
      if constexpr (kShorts) {
        int16_t laneMin[8];
        int16_t laneIdx[8];
#if defined(__SSE2__)
        if (simd) {
          __m128i minsad8 = _mm_set1_epi16(SHRT_MAX), mind8 = _mm_setzero_si128();
          __m128i d8 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
          const __m128i dd8 = _mm_set1_epi16(8);
          for (int i = 0; i < D; i += 8, d8 = _mm_add_epi16(d8, dd8)) {
            const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sad.data() + i));
            const __m128i mask = _mm_cmpgt_epi16(minsad8, s8);
            minsad8 = _mm_min_epi16(minsad8, s8);
            mind8 = _mm_max_epi16(mind8, _mm_and_si128(mask, d8));
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(laneMin), minsad8);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(laneIdx), mind8);
        } else
#endif
        {
          for (int l = 0; l < 8; ++l) { laneMin[l] = SHRT_MAX; laneIdx[l] = 0; }
          for (int i = 0; i < D; ++i) {
            const int16_t s = static_cast<int16_t>(sad[i]);
            if (s < laneMin[i & 7]) { laneMin[i & 7] = s; laneIdx[i & 7] = static_cast<int16_t>(i); }
          }
        }
        for (int step = 4; step >= 1; step >>= 1)
          for (int l = 0; l < step; ++l)
            if (laneMin[l + step] < laneMin[l]) {
              laneMin[l] = laneMin[l + step];
              laneIdx[l] = laneIdx[l + step];
            }
        minsad = static_cast<uint16_t>(laneMin[0]);
        mind = laneIdx[0];
      } else {
        for (int i = 0; i < D; ++i)
          if (static_cast<int>(sad[i]) < minsad) { minsad = sad[i]; mind = i; }
      }

      if (uniq > 0) {
        bool ambiguous = false;
        if constexpr (kShorts) {
          const int thresh = minsad + ((minsad * (uniq * 256 / 100)) >> 8);
          const int16_t t1 = static_cast<int16_t>(thresh + 1);
#if defined(__SSE2__)
          if (simd) {
            const __m128i t8 = _mm_set1_epi16(t1), dd8 = _mm_set1_epi16(8);
            const __m128i lo8 = _mm_set1_epi16(static_cast<short>(mind - 1));
            const __m128i hi8 = _mm_set1_epi16(static_cast<short>(mind + 1));
            __m128i d8 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), any = _mm_setzero_si128();
            for (int i = 0; i < D; i += 8, d8 = _mm_add_epi16(d8, dd8)) {
              const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sad.data() + i));
              const __m128i far8 = _mm_or_si128(_mm_cmpgt_epi16(lo8, d8), _mm_cmpgt_epi16(d8, hi8));
              any = _mm_or_si128(any, _mm_and_si128(far8, _mm_cmpgt_epi16(t8, s8)));
            }
            ambiguous = _mm_movemask_epi8(any) != 0;
          } else
#endif
          for (int i = 0; i < D && !ambiguous; ++i)
            ambiguous = (i < mind - 1 || i > mind + 1) && static_cast<int16_t>(sad[i]) < t1;
        } else {
          const int thresh = minsad + minsad * uniq / 100;
          for (int i = 0; i < D && !ambiguous; ++i)
            ambiguous = (i < mind - 1 || i > mind + 1) && static_cast<int>(sad[i]) <= thresh;
        }
        if (ambiguous) { dout = F; cout = kNoCost; continue; }
      }
      const int best = D - mind - 1 + m;  // the disparity of index mind
      short value;
      if (kShorts && (mind == 0 || mind == D - 1)) {
        value = static_cast<short>(best * 16);
      } else {
        const int pi = mind + 1 < D ? mind + 1 : D - 2;
        const int ni = mind - 1 >= 0 ? mind - 1 : 1;
        const int pv = static_cast<int>(sad[pi]), nv = static_cast<int>(sad[ni]);
        const int k = pv + nv - 2 * static_cast<int>(sad[mind]) + std::abs(pv - nv);
        value = static_cast<short>((best * 256 + (k != 0 ? (pv - nv) * 256 / k : 0) + 15) >> kDispShift);
      }
      cout = static_cast<short>(std::min(minsad, static_cast<int>(SHRT_MAX)));
      if (kShorts || firstPass || dout == F) dout = value;
    }
  }
}

}  // namespace

void validateDisparity(cv::InputOutputArray _disp, cv::InputArray _cost, int minDisparity,
                       int numberOfDisparities, int disp12MaxDiff) {
  cv::Mat disp = _disp.getMat(), cost = _cost.getMat();
  const int cols = disp.cols, rows = disp.rows;
  const int costType = cost.type();
  if (!(numberOfDisparities > 0 && disp.type() == CV_16S &&
        (costType == CV_16S || costType == CV_32S) && disp.size() == cost.size())) {
    cv::error(cv::Error::StsAssert,
              "numberOfDisparities > 0 && disp.type() == CV_16S && (costType == CV_16S || "
              "costType == CV_32S) && disp.size() == cost.size()",
              "validateDisparity", kUnit, __LINE__);
  }
  const int minD = minDisparity, maxD = minDisparity + numberOfDisparities;
  const int invalid = (minD - 1) << kDispShift;
  const int maxDiff = disp12MaxDiff << kDispShift;
  const int minX1 = std::max(maxD, 0), maxX1 = cols + std::min(minD, 0);
  std::vector<int> disp2(cols), cost2(cols);
  for (int y = 0; y < rows; ++y) {
    short* d = disp.ptr<short>(y);
    std::fill(disp2.begin(), disp2.end(), invalid);
    std::fill(cost2.begin(), cost2.end(), INT_MAX);
    auto costAt = [&](int x) {
      return costType == CV_16S ? cost.ptr<short>(y)[x] : cost.ptr<int>(y)[x];
    };
    for (int x = minX1; x < maxX1; ++x) {
      const int dv = d[x], c = costAt(x);
      const int x2 = x - std::max(0, (dv + 8) >> kDispShift);
      if (x2 >= 0 && cost2[x2] > c) { cost2[x2] = c; disp2[x2] = dv; }
    }
    for (int x = minX1; x < maxX1; ++x) {
      const int dv = d[x];
      if (dv == invalid) continue;
      const int x0 = x - (dv >> kDispShift), x1 = x - ((dv + 15) >> kDispShift);
      if (0 <= x0 && x0 < cols && disp2[x0] > invalid && std::abs(disp2[x0] - dv) > maxDiff &&
          0 <= x1 && x1 < cols && disp2[x1] > invalid && std::abs(disp2[x1] - dv) > maxDiff)
        d[x] = static_cast<short>(invalid);
    }
  }
}

FindStereoCorrespInvoker::FindStereoCorrespInvoker(
    const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity, cv::Mat* slidingSumBuffer,
    cv::Mat& costImage, const StereoBMParams& parameters, int stripeCount, size_t stripeBufSize,
    bool useShorts, cv::Rect validDisparityRect, int refineIterations, int windowStep)
    : first_(&first), second_(&second), disparity_(&disparity),
      slidingSumBuffer_(slidingSumBuffer), costImage_(&costImage), parameters_(&parameters),
      stripeCount_(stripeCount), stripeBufSize_(stripeBufSize), useShorts_(useShorts),
      validDisparityRect_(validDisparityRect), refineIterations_(refineIterations),
      windowStep_(windowStep) {}

void FindStereoCorrespInvoker::operator()(const cv::Range& range) const {
  const StereoBMParams& p = *parameters_;
  const int cols = first_->cols, rows = first_->rows;
  const int row0s = static_cast<int>(std::min<int64_t>(int64_t{rows} * range.start / stripeCount_, rows));
  const int row1s = static_cast<int>(std::min<int64_t>(int64_t{rows} * range.end / stripeCount_, rows));
  const short F = static_cast<short>((p.minDisparity - 1) * 16);
  const cv::Rect roi = validDisparityRect_ & cv::Rect(0, row0s, cols, row1s - row0s);
  if (roi.height == 0 || roi.width == 0) {
    disparity_->rowRange(row0s, row1s).setTo(F);
    return;
  }
  const int row0 = roi.y, row1 = roi.y + roi.height;
  if (row0 > row0s) disparity_->rowRange(row0s, row0).setTo(F);
  if (row1s > row1) disparity_->rowRange(row1, row1s).setTo(F);
  cv::Mat* cost = p.disp12MaxDiff >= 0 ? costImage_ : nullptr;

  if (useShorts_) {
    SearchPass<uint16_t>(*first_, *second_, *disparity_, cost, row0, row1, p, p.SADWindowSize, true);
  } else {
    disparity_->rowRange(row0, row1).setTo(F);
    for (int k = 0; k <= refineIterations_; ++k)
      SearchPass<int>(*first_, *second_, *disparity_, cost, row0, row1, p,
                      p.SADWindowSize + k * windowStep_, k == 0);
  }
  cv::Mat disp_i = disparity_->rowRange(row0, row1);
  if (p.disp12MaxDiff >= 0)
    vmo::validateDisparity(disp_i, costImage_->rowRange(row0, row1), p.minDisparity, p.numDisparities,
                      p.disp12MaxDiff);
  if (roi.x > 0) disp_i.colRange(0, roi.x).setTo(F);
  if (roi.x + roi.width < cols) disp_i.colRange(roi.x + roi.width, cols).setTo(F);
}

void PrefilterXSobel(const cv::Mat& src, cv::Mat& dst, int cap) {
  const int W = src.cols, H = src.rows;
  dst.create(src.size(), CV_8U);
  uchar tabBuf[2304];
  uchar* tab = tabBuf + 1024;
  for (int v = -1024; v < 1280; ++v)
    tab[v] = static_cast<uchar>(v < -cap ? 0 : (v > cap ? 2 * cap : v + cap));
  const bool simd = UseSse2();
  int y = 0;
  for (; y < H - 1; y += 2) {
    const uchar* r0 = src.ptr<uchar>(y > 0 ? y - 1 : (H > 1 ? 1 : 0));
    const uchar* r1 = src.ptr<uchar>(y);
    const uchar* r2 = src.ptr<uchar>(y + 1);
    const uchar* r3 = src.ptr<uchar>(y < H - 2 ? y + 2 : y);
    uchar* o0 = dst.ptr<uchar>(y);
    uchar* o1 = dst.ptr<uchar>(y + 1);
    int x = 1;
#if defined(__SSE2__)
    if (simd) {
      const __m128i z = _mm_setzero_si128(), c = _mm_set1_epi16(static_cast<short>(cap));
      const __m128i c2 = _mm_set1_epi16(static_cast<short>(2 * cap));
      auto grad = [&](const uchar* r) {
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x + 1)), z);
        __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x - 1)), z);
        return _mm_sub_epi16(a, b);
      };
      for (; x + 8 <= W - 1; x += 8) {
        __m128i g0 = grad(r0), g1 = grad(r1), g2 = grad(r2), g3 = grad(r3);
        __m128i s0 = _mm_add_epi16(_mm_add_epi16(g0, _mm_add_epi16(g1, g1)), g2);
        __m128i s1 = _mm_add_epi16(_mm_add_epi16(g1, _mm_add_epi16(g2, g2)), g3);
        s0 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(s0, c), z), c2);
        s1 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(s1, c), z), c2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0 + x), _mm_packus_epi16(s0, s0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o1 + x), _mm_packus_epi16(s1, s1));
      }
    }
#endif
    for (; x < W - 1; ++x) {
      const int g0 = r0[x + 1] - r0[x - 1], g1 = r1[x + 1] - r1[x - 1];
      const int g2 = r2[x + 1] - r2[x - 1], g3 = r3[x + 1] - r3[x - 1];
      o0[x] = tab[g0 + 2 * g1 + g2];
      o1[x] = tab[g1 + 2 * g2 + g3];
    }
    o0[0] = o1[0] = static_cast<uchar>(cap);
    o0[W - 1] = o1[W - 1] = static_cast<uchar>(cap);
  }
  if (y < H) dst.row(y).setTo(cap);
}

PrefilterInvoker::PrefilterInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& outFirst,
                                   cv::Mat& outSecond, uchar* buf0, uchar* buf1,
                                   const StereoBMParams& parameters)
    : images_{&first, &second}, outputs_{&outFirst, &outSecond}, buffers_{buf0, buf1},
      parameters_(&parameters) {}

void PrefilterInvoker::operator()(const cv::Range& range) const {
  for (int i = range.start; i < range.end; ++i)
    PrefilterXSobel(*images_[i], *outputs_[i], parameters_->preFilterCap);
}

}  // namespace vmo

namespace {
void Fail(int code, const char* text, int line) {
  cv::error(code, text, "Compute", vmo::kUnit, line);
}
}  // namespace

StereoSAD::StereoSAD(const ParamMap& params) {
  params_.minDisparity = 0;
  params_.roi1 = params_.roi2 = cv::Rect();
  params_.dispType = CV_16S;
  downsampleEnabled = RequireBoolParam(params, "sad_downsample_enable");
  params_.numDisparities = RequireIntParam(params, "sad_num_disparities");
  params_.SADWindowSize = RequireIntParam(params, "sad_window_size");
  params_.preFilterCap = RequireIntParam(params, "sad_prefilter_cap");
  params_.preFilterSize = RequireIntParam(params, "sad_prefilter_size");
  params_.textureThreshold = RequireIntParam(params, "sad_texture_threshold");
  params_.uniquenessRatio = RequireIntParam(params, "sad_uniqueness_ratio");
  params_.speckleRange = RequireIntParam(params, "sad_speckle_range");
  params_.speckleWindowSize = RequireIntParam(params, "sad_speckle_window_size");
  params_.disp12MaxDiff = RequireIntParam(params, "sad_disp12_max_diff");
  gaussSize = RequireIntParam(params, "sad_gauss_size");
  gaussSigma = RequireIntParam(params, "sad_gauss_sigma");
  refineIterations = RequireIntParam(params, "sad_refine_iters");
  const int factor = RequireIntParam(params, "sad_downsamp_factor");
  noiseReduction = params.at("sad_noise_rection_type") == "gaussian_blur" ? 1 : 0;
  params_.preFilterType = params.at("sad_pre_filter_type") == "xsobel" ? 1 : 0;
  if (downsampleEnabled && (factor < 0 || factor > 30))
    throw std::invalid_argument("sad_downsamp_factor must be within 0..30");
  downsampleFactor = downsampleEnabled ? factor : 0;
  downsampleScale = 1 << downsampleFactor;
}

StereoSAD::~StereoSAD() = default;

void StereoSAD::Compute(cv::InputArray firstArr, cv::InputArray secondArr, cv::OutputArray dispArr) {
  const cv::Mat first = firstArr.getMat(), second = secondArr.getMat();
  const vmo::StereoBMParams& p = params_;
  if (first.size() != second.size())
    Fail(cv::Error::StsUnmatchedSizes, "All the images must have the same size", __LINE__);
  if (first.type() != CV_8UC1 || second.type() != CV_8UC1)
    Fail(cv::Error::StsUnsupportedFormat, "Both input images must have CV_8UC1", __LINE__);
  if (p.dispType != CV_16S && p.dispType != CV_32F)
    Fail(cv::Error::StsUnsupportedFormat, "Disparity image must have CV_16SC1 or CV_32FC1 format",
         __LINE__);
  if (p.preFilterSize < 5 || p.preFilterSize > 255 || p.preFilterSize % 2 == 0)
    Fail(cv::Error::StsOutOfRange, "preFilterSize must be odd and be within 5..255", __LINE__);
  if (p.preFilterCap < 1 || p.preFilterCap > 63)
    Fail(cv::Error::StsOutOfRange, "preFilterCap must be within 1..63", __LINE__);
  if (p.SADWindowSize < 5 || p.SADWindowSize > 255 || p.SADWindowSize % 2 == 0 ||
      p.SADWindowSize >= std::min(first.cols, first.rows))
    Fail(cv::Error::StsOutOfRange,
         "SADWindowSize must be odd, be within 5..255 and be not larger than image width or height",
         __LINE__);
  if (p.numDisparities <= 0 || p.numDisparities % 16 != 0)
    Fail(cv::Error::StsOutOfRange, "numDisparities must be positive and divisble by 16", __LINE__);
  if (p.textureThreshold < 0)
    Fail(cv::Error::StsOutOfRange, "texture threshold must be non-negative", __LINE__);
  if (p.uniquenessRatio < 0)
    Fail(cv::Error::StsOutOfRange, "uniqueness ratio must be non-negative", __LINE__);

  dispArr.create(first.size(), p.dispType);
  cv::Mat disp = dispArr.getMat();
  preFilteredFirst.create(first.size(), CV_8U);
  preFilteredSecond.create(first.size(), CV_8U);
  costImage.create(first.size(), CV_16S);

  const int W = first.cols, H = first.rows, D = p.numDisparities, m = p.minDisparity;
  const short F = static_cast<short>((m - 1) * 16);
  const int lofs = std::max(D - 1 + m, 0), rofs = -std::min(D - 1 + m, 0);
  const int width1 = W - rofs - D + 1;
  if (lofs >= W || rofs >= W || width1 < 1) {
    disp.setTo(F);
    return;
  }
  const int w = p.SADWindowSize;
  const size_t bufSize0 = static_cast<size_t>((D + 2) * 4 + (H + w + 2) * D * 4 + (H + w + 2) * 4 +
                                              static_cast<size_t>(H + w + 2) * D * (w + 2) + 256);
  const size_t bufSize1 = static_cast<size_t>((W + p.preFilterSize + 2) * 4 + 256);
  const size_t bufSize2 = (p.speckleRange >= 0 && p.speckleWindowSize > 0)
                              ? static_cast<size_t>(W) * H * 9 : 0;
  // Both searches give the same bytes with or without SSE2, so the choice needs no SSE2 query.
  const bool useShorts = p.preFilterCap <= 31 && w <= 21;
  const double N0 = useShorts ? 8000000.0 : 2000000.0;
  const double maxStripeSize =
      std::min(std::max(N0 / (static_cast<double>(W) * D), (w - 1) * 10.0), static_cast<double>(H));
  const int nstripes = static_cast<int>(std::ceil(H / maxStripeSize));
  const size_t bufSize = std::max({bufSize0 * nstripes, 2 * bufSize1, bufSize2});
  if (slidingSumBuffer.empty() || static_cast<size_t>(slidingSumBuffer.cols) < bufSize)
    slidingSumBuffer.create(1, static_cast<int>(bufSize), CV_8U);

  cv::Mat left = first, right = second;
  if (p.preFilterType == 1) {
    uchar* buf = slidingSumBuffer.ptr<uchar>();
    cv::parallel_for_(cv::Range(0, 2),
                      vmo::PrefilterInvoker(first, second, preFilteredFirst, preFilteredSecond, buf,
                                            buf + bufSize1, p),
                      1);
    left = preFilteredFirst;
    right = preFilteredSecond;
  }
  const int wsz2 = w / 2;
  const int x0 = m + D - 1 + wsz2, x1 = W - m - wsz2;
  const int y0 = wsz2, y1 = H - wsz2;
  const cv::Rect validRect = (x1 > x0 && y1 > y0) ? cv::Rect(x0, y0, x1 - x0, y1 - y0) : cv::Rect();
  const int windowStep = downsampleFactor >= 3 ? 0 : (4 >> downsampleFactor);
  cv::parallel_for_(cv::Range(0, nstripes),
                    vmo::FindStereoCorrespInvoker(left, right, disp, &slidingSumBuffer, costImage, p,
                                                  nstripes, bufSize0, useShorts, validRect,
                                                  refineIterations, windowStep));
  if (p.speckleRange >= 0 && p.speckleWindowSize > 0)
    cv::filterSpeckles(disp, F, p.speckleWindowSize, p.speckleRange, slidingSumBuffer);
}

void StereoSAD::ComputeDisparity(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity) {
  if (downsampleEnabled) {
    const int s = downsampleScale;
    cv::Mat smallFirst, smallSecond;
    const cv::Size smallSize(first.cols / s, first.rows / s);
    cv::resize(first, smallFirst, smallSize, 0, 0, cv::INTER_LINEAR);
    cv::resize(second, smallSecond, cv::Size(second.cols / s, second.rows / s), 0, 0,
               cv::INTER_LINEAR);
    Compute(smallFirst, smallSecond, disparity16);
    cv::resize(disparity16, upsampledDisparity, first.size(), 0, 0, cv::INTER_AREA);
    upsampledDisparity.convertTo(disparity8, CV_8S, s * 0.0625);
    disparity8.setTo(-1, disparity8 < 0);
  } else {
    if (noiseReduction == 1) {
      cv::GaussianBlur(first, workFirst, cv::Size(gaussSize, gaussSize), gaussSigma, 0,
                       cv::BORDER_REFLECT_101);
      cv::GaussianBlur(second, workSecond, cv::Size(gaussSize, gaussSize), gaussSigma, 0,
                       cv::BORDER_REFLECT_101);
    } else {
      workFirst = first;
      workSecond = second;
    }
    Compute(workFirst, workSecond, disparity16);
    cv::filterSpeckles(disparity16, (params_.minDisparity - 1) * 16, params_.speckleWindowSize, 16,
                       speckleBuffer);
    disparity16.convertTo(disparity8, CV_8S, 0.0625);
  }
  disparity8.convertTo(disparity, disparity.empty() ? CV_16S : disparity.type(), 1);
}
