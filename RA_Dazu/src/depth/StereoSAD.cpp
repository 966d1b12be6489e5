// Block-matching stereo.
#include "depth/StereoSAD.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/FindStereoCorrespInvoker.h"
#include "depth/PrefilterInvoker.h"
#include "ue/ParamReaders.h"

namespace {

// Finds, per pixel, the horizontal shift between two 8-bit images by block matching.
// ComputeDisparity shrinks or optionally blurs the pair, has Compute produce fixed-point
// disparities in 1/16 pixel, and reduces those to whole pixels. The constructor copies the
// settings from the parameter map, while most range checks wait until Compute runs. Intermediate
// images live in members and are reused from call to call, so calls on one object must not
// overlap.
constexpr const char* kUnit = "RA_Dazu/DepthGenerator/StereoSAD";

// cv::error throws, hence the noreturn. The line comes from the caller because __LINE__ in here
// would name this helper instead of the failed check.
[[noreturn]] void Fail(int code, const char* text, int line) { cv::error(code, text, "Compute", kUnit, line); }

}  // namespace

StereoSAD::StereoSAD(const ParamMap& params) {
  params_.minDisparity = 0;
  params_.roi1 = params_.roi2 = cv::Rect();
  params_.dispType = CV_16S;
  downsampleEnabled_ = RequireBoolParam(params, "sad_downsample_enable");
  params_.numDisparities = RequireIntParam(params, "sad_num_disparities");
  params_.SADWindowSize = RequireIntParam(params, "sad_window_size");
  params_.preFilterCap = RequireIntParam(params, "sad_prefilter_cap");
  params_.preFilterSize = RequireIntParam(params, "sad_prefilter_size");
  params_.textureThreshold = RequireIntParam(params, "sad_texture_threshold");
  params_.uniquenessRatio = RequireIntParam(params, "sad_uniqueness_ratio");
  params_.speckleRange = RequireIntParam(params, "sad_speckle_range");
  params_.speckleWindowSize = RequireIntParam(params, "sad_speckle_window_size");
  params_.disp12MaxDiff = RequireIntParam(params, "sad_disp12_max_diff");
  gaussSize_ = RequireIntParam(params, "sad_gauss_size");
  gaussSigma_ = RequireIntParam(params, "sad_gauss_sigma");
  refineIterations_ = RequireIntParam(params, "sad_refine_iters");
  // Read in both modes, but checked and stored only with downsampling on; otherwise the shift
  // stays 0, the scale 1 and WindowStep() 4.
  const int factor = RequireIntParam(params, "sad_downsamp_factor");
  // Only the exact text selects the blur; other text turns it off silently, while a missing key
  // makes at() throw.
  noiseReduction_ = params.at("sad_noise_rection_type") == "gaussian_blur" ? 1 : 0;
  params_.preFilterType = params.at("sad_pre_filter_type") == "xsobel" ? 1 : 0;
  if (downsampleEnabled_) {
    // The scale is 1 shifted left by the factor: a negative or too large shift is undefined.
    if (factor < 0 || factor > 30) throw std::invalid_argument("StereoSAD: sad_downsamp_factor must be within 0..30");
    downsampleFactor_ = factor;
  }
  // A factor of 1 gives scale 2 and a WindowStep() of 2.
  downsampleScale_ = 1 << downsampleFactor_;
}

// Decides both the stripe size and the search variant in Compute. A cap of 31 with a window of 21
// still qualifies; a cap of 32 or a window of 23 does not.
bool StereoSAD::UsesShorts() const {
  return params_.preFilterCap <= 31 && params_.SADWindowSize <= 21 && cv::checkHardwareSupport(CV_CPU_SSE2);
}

void StereoSAD::ComputeDisparity(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity) {
  if (downsampleEnabled_) {
    const int s = downsampleScale_;
    cv::Mat smallFirst, smallSecond;
    // Integer division drops the remainder: 641 columns at scale 2 become 320.
    cv::resize(first, smallFirst, cv::Size(first.cols / s, first.rows / s), 0, 0, cv::INTER_LINEAR);
    cv::resize(second, smallSecond, cv::Size(second.cols / s, second.rows / s), 0, 0, cv::INTER_LINEAR);
    Compute(smallFirst, smallSecond, disparity16_);
    cv::resize(disparity16_, upsampledDisparity_, first.size(), 0, 0, cv::INTER_AREA);
    // Shifts found in the small image must grow by s: at scale 2, 160 (10 small pixels) times
    // 0.125 gives 20. The marker -16 would become -2, so negatives are clamped back to -1.
    ToWholePixels(upsampledDisparity_, s * 0.0625, true, disparity8_);
  } else {
    const cv::Mat* a = &first;
    const cv::Mat* b = &second;
    if (noiseReduction_ == 1) {
      cv::GaussianBlur(first, workFirst_, cv::Size(gaussSize_, gaussSize_), gaussSigma_, 0, cv::BORDER_REFLECT_101);
      cv::GaussianBlur(second, workSecond_, cv::Size(gaussSize_, gaussSize_), gaussSigma_, 0,
                       cv::BORDER_REFLECT_101);
      a = &workFirst_;
      b = &workSecond_;
    }
    Compute(*a, *b, disparity16_);
    // An extra pass over Compute's result: -16 is its no-match marker for minimum disparity 0, and
    // the tolerance of 16 is one whole pixel.
    cv::filterSpeckles(disparity16_, -16, params_.speckleWindowSize, 16, speckleBuffer_);
    ToWholePixels(disparity16_, 0.0625, false, disparity8_);
  }
  // An empty output becomes CV_8U, where -1 saturates to 0; to keep the marker, pass in a plane of
  // a signed type.
  disparity8_.convertTo(disparity, disparity.empty() ? CV_8U : disparity.type(), 1.0);
}

void StereoSAD::ToWholePixels(const cv::Mat& fixed, double scale, bool clampNegative, cv::Mat& whole) {
  // 40 * 0.0625 = 2.5 rounds to 2, 56 gives 3.5 and rounds to 4, and 2400 gives 150 and saturates
  // at 127.
  fixed.convertTo(whole, CV_8S, scale);
  if (clampNegative) whole.setTo(-1, whole < 0);
}

void StereoSAD::Compute(cv::InputArray firstArray, cv::InputArray secondArray, cv::OutputArray disparityArray) {
  const cv::Mat first = firstArray.getMat(), second = secondArray.getMat();
  const BlockMatchParams& p = params_;
  if (first.size() != second.size()) Fail(cv::Error::StsUnmatchedSizes, "All the images must have the same size", __LINE__);
  if (first.type() != CV_8UC1 || second.type() != CV_8UC1)
    Fail(cv::Error::StsUnsupportedFormat, "Both input images must have CV_8UC1", __LINE__);
  if (p.dispType != CV_16S && p.dispType != CV_32F)
    Fail(cv::Error::StsUnsupportedFormat, "Disparity image must have CV_16SC1 or CV_32FC1 format", __LINE__);
  // Checked even when the prefilter is off, so the size must be valid either way.
  if (p.preFilterSize < 5 || p.preFilterSize > 255 || p.preFilterSize % 2 == 0)
    Fail(cv::Error::StsOutOfRange, "preFilterSize must be odd and be within 5..255", __LINE__);
  if (p.preFilterCap < 1 || p.preFilterCap > 63)
    Fail(cv::Error::StsOutOfRange, "preFilterCap must be within 1..63", __LINE__);
  // The window must be strictly smaller than both sides of the images given here, which after
  // downsampling are the reduced ones.
  if (p.SADWindowSize < 5 || p.SADWindowSize > 255 || p.SADWindowSize % 2 == 0 || p.SADWindowSize >= first.cols ||
      p.SADWindowSize >= first.rows)
    Fail(cv::Error::StsOutOfRange,
         "SADWindowSize must be odd, be within 5..255 and be not larger than image width or height", __LINE__);
  if (p.numDisparities <= 0 || p.numDisparities % 16 != 0)
    Fail(cv::Error::StsOutOfRange, "numDisparities must be positive and divisble by 16", __LINE__);
  if (p.textureThreshold < 0) Fail(cv::Error::StsOutOfRange, "texture threshold must be non-negative", __LINE__);
  if (p.uniquenessRatio < 0) Fail(cv::Error::StsOutOfRange, "uniqueness ratio must be non-negative", __LINE__);

  // Created only after the checks, so a rejected call leaves the caller's plane untouched.
  disparityArray.create(first.size(), p.dispType);
  cv::Mat disparity = disparityArray.getMat();
  const int W = first.cols, H = first.rows, D = p.numDisparities, m = p.minDisparity;
  // The no-match marker lies one pixel below the smallest disparity: (0 - 1) * 16 = -16.
  const int F = (m - 1) * 16;
  const int lofs = std::max(D - 1 + m, 0), rofs = -std::min(D - 1 + m, 0);
  // Columns with room for the full search range: W = 640, D = 64, m = 0 give lofs 63, rofs 0 and
  // 577 columns. At W = 60 none remain, and the whole output becomes F.
  const int width1 = W - rofs - D + 1;
  if (lofs >= W || rofs >= W || width1 < 1) {
    disparity.setTo(F);
    return;
  }
  preFilteredFirst_.create(first.size(), CV_8UC1);
  preFilteredSecond_.create(first.size(), CV_8UC1);
  costImage_.create(first.size(), CV_16SC1);

  const bool useShorts = UsesShorts();
  const double n0 = useShorts ? 8000000.0 : 2000000.0;
  // For 640 x 480, D = 64 and window 15, shorts give floor(195.3) = 195 rows, hence 3 stripes.
  // Without shorts 48 is raised to 14 * 10 = 140, hence 4. Capping at H leaves at least one
  // stripe.
  const double maxStripeSize =
      std::min(std::max(std::floor(n0 / (static_cast<double>(W) * D)), (p.SADWindowSize - 1) * 10.0),
               static_cast<double>(H));
  const int nstripes = static_cast<int>(std::ceil(H / maxStripeSize));

  const cv::Mat* a = &first;
  const cv::Mat* b = &second;
  if (p.preFilterType == 1) {
    cv::parallel_for_(cv::Range(0, 2), vmo::PrefilterInvoker(first, second, preFilteredFirst_, preFilteredSecond_, p),
                      1);
    // The filter call has finished by now, so the search can switch to its results; with other
    // types it reads the input images directly.
    a = &preFilteredFirst_;
    b = &preFilteredSecond_;
  }
  // Both views count as valid over their whole area; the rectangle then loses the disparity range
  // and half a window at the borders.
  const cv::Rect validRect = cv::getValidDisparityROI(cv::Rect(0, 0, W, H), cv::Rect(0, 0, W, H), m, D,
                                                      p.SADWindowSize);
  cv::parallel_for_(cv::Range(0, nstripes),
                    vmo::FindStereoCorrespInvoker(*a, *b, disparity, costImage_, p, nstripes, useShorts, validRect,
                                                  refineIterations_, WindowStep()));
  // A window size of 0 or a negative range skips this. Removed speckles get F, so they look like
  // unmatched pixels; the range is in 1/16 pixel, 32 meaning two pixels.
  if (p.speckleRange >= 0 && p.speckleWindowSize > 0)
    cv::filterSpeckles(disparity, F, p.speckleWindowSize, p.speckleRange, speckleBuffer_);
}
