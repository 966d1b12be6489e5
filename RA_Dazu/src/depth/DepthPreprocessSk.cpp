// DepthPreprocessSk: infrared and variance labels, box-count clean-up, hole fill and the label
// shadow filler of the Sk family.
#include "depth/DepthPreprocessSk.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "depth/DepthPreprocessSteps.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"

// Turns raw depth and infrared into aligned planes, a cleaned depth plane and a label image where
// -1 is invalid, 0 background and 3 a foreground candidate. Process warps first, then labels by
// variance or by infrared, then closes small holes and last fills shadows along rows. Both fills
// work from the labels and change a pixel's depth, infrared and label together, so the three
// planes stay in step. The variance planes and the box counter are members overwritten by each
// variance pass, so one object can serve only one frame at a time.
DepthPreprocessSk::DepthPreprocessSk(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {
  irHigh_ = RequireShortParam(params, "ir_high_thres");
  irLow_ = RequireShortParam(params, "ir_low_thres");
  filterUsingVariance_ = RequireBoolParam(params, "filter_using_variance");
  varianceHigh_ = RequireIntParam(params, "variance_high_thres");
  varianceLow_ = RequireIntParam(params, "variance_low_thres");
  varianceWindow_ = RequireIntParam(params, "variance_win_size");
  fgDistance_ = RequireIntParam(params, "fg_distance_thres");
  // A window below 1 would leave ComputeVariance without a usable filter box and, at 0, with a
  // zero area to divide by.
  if (varianceWindow_ < 1)
    throw std::invalid_argument("DepthPreprocessSk: variance_win_size must be at least 1, got " +
                                std::to_string(varianceWindow_));
  boxCounter_.Create(depthWidth_, depthHeight_);
}

DepthPreprocessSk::~DepthPreprocessSk() { boxCounter_.Release(); }

// The labelling loops run to depthWidth_ and depthHeight_ over raw row pointers, so a plane of
// another size has to be refused before it is indexed.
void DepthPreprocessSk::RequireDepthSized(const cv::Mat& m, int type, const char* what) const {
  RequirePlane(m, cv::Size(depthWidth_, depthHeight_), type, "DepthPreprocessSk", what);
}

int DepthPreprocessSk::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                               const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/, cv::Mat& /*rangeDepth*/,
                               cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& processedDepth,
                               cv::Mat& labels, bool /*hasInfrared*/, bool /*hasSecondColour*/) {
  // The family always carries infrared: its absence is refused rather than read.
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessSk", "depth");
  RequirePlane(infrared, depth.size(), CV_16SC1, "DepthPreprocessSk", "infrared");
  // The map holds two floats for each raw depth pixel, hence the doubled width: 640x480 depth
  // needs a 1280x480 map.
  RequirePlane(uvMap, cv::Size(depth.cols * 2, depth.rows), CV_32FC1, "DepthPreprocessSk", "UV");
  RequireDepthSized(alignedDepth, CV_16SC1, "aligned depth");
  RequireDepthSized(alignedInfrared, CV_16SC1, "aligned infrared");
  WarpDepthAndIR(depth, uvMap, infrared, alignedDepth, alignedInfrared);
  // Later steps overwrite processedDepth in place; the copy keeps alignedDepth as the warp left
  // it. alignedInfrared gets no such copy, so the fills alter the caller's plane.
  alignedDepth.copyTo(processedDepth);
  labels.create(processedDepth.size(), CV_32SC1);
  if (filterUsingVariance_) {
    LabelByVariance(processedDepth, alignedInfrared, labels);
    // This extra pass lets holes close in two rounds: the shared pass below builds a new mask, in
    // which the pixels filled here count as valid sources.
    FillSmallHoles(processedDepth, alignedInfrared, labels);
  } else {
    LabelByIR(processedDepth, alignedInfrared, labels);
  }
  FillSmallHoles(processedDepth, alignedInfrared, labels);
  if (useFillShadow_ != 0) FillShadow(processedDepth, alignedInfrared, labels);
  return 0;
}

// Repeats the checks of Process because it can be called alone. Here the aligned planes may have
// any non-empty size, as long as both have the same one.
void DepthPreprocessSk::WarpDepthAndIR(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat& infrared,
                                       cv::Mat& alignedDepth, cv::Mat& alignedInfrared) {
  RequirePlaneAtLeast(depth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessSk", "depth");
  RequirePlane(infrared, depth.size(), CV_16SC1, "DepthPreprocessSk", "infrared");
  RequirePlane(uvMap, cv::Size(depth.cols * 2, depth.rows), CV_32FC1, "DepthPreprocessSk", "UV");
  RequirePlaneAtLeast(alignedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessSk", "aligned depth");
  RequirePlane(alignedInfrared, alignedDepth.size(), CV_16SC1, "DepthPreprocessSk", "aligned infrared");
  // Scale 1 and shift 0 leave u and v exact: the plain colour-size formula.
  WarpInto(depth, uvMap, &infrared, alignedDepth, &alignedInfrared, 1.0f, 0.0f);
}

// Variance is the mean of the squares minus the square of the mean, the mean being rounded to
// whole millimetres first. With a 3x3 window of eight 1000s and one 1009, the mean is 1001, its
// square 1002001, the mean square 1002009 and the variance 8. Invalid pixels enter with their
// stored value, so a valid pixel beside a hole can score high too.
void DepthPreprocessSk::ComputeVariance(const cv::Mat& processedDepth) {
  RequireDepthSized(processedDepth, CV_16SC1, "processed depth");
  const cv::Size window(varianceWindow_, varianceWindow_);
  const double area = static_cast<double>(varianceWindow_) * varianceWindow_;
  // Window sums of squares overflow 32 bits from about 9,000 mm. Doubles hold these integer sums
  // exactly (squares below 2^30, windows below 2^23 pixels).
  cv::Mat value, sum;
  processedDepth.convertTo(value, CV_64F);
  // The filter is not normalised, so it yields sums. The mirrored border keeps every window full,
  // which is why dividing by the same area is also right at the edges.
  cv::boxFilter(value, sum, CV_64F, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  mean_.create(processedDepth.size(), CV_32SC1);
  squares_.create(processedDepth.size(), CV_32SC1);
  variance_.create(processedDepth.size(), CV_32SC1);
  for (int y = 0; y < sum.rows; ++y) {
    const double* s = sum.ptr<double>(y);
    int32_t* m = mean_.ptr<int32_t>(y);
    for (int x = 0; x < sum.cols; ++x) {
      const int64_t mean = cvRound(s[x] / area);
      // mean_ stores the squared mean, ready for the subtraction in the second loop.
      m[x] = static_cast<int32_t>(mean * mean);
    }
  }
  // Squaring in place is fine here because the plain depths were already summed above.
  cv::multiply(value, value, value);
  cv::boxFilter(value, sum, CV_64F, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  for (int y = 0; y < sum.rows; ++y) {
    const double* s = sum.ptr<double>(y);
    int32_t* sq = squares_.ptr<int32_t>(y);
    const int32_t* m = mean_.ptr<int32_t>(y);
    int32_t* v = variance_.ptr<int32_t>(y);
    for (int x = 0; x < sum.cols; ++x) {
      sq[x] = static_cast<int32_t>(cvRound(s[x] / area));
      v[x] = sq[x] - m[x];
    }
  }
}

// Rejects uneven or dark pixels outright, in label and depth, then splits the rest at farDepth_,
// which itself still counts as a candidate. LabelByIR differs: it keeps dark pixels as background
// and puts farDepth_ there too.
void DepthPreprocessSk::LabelByVariance(cv::Mat& processedDepth, const cv::Mat& alignedInfrared, cv::Mat& labels) {
  RequireDepthSized(processedDepth, CV_16SC1, "processed depth");
  RequireDepthSized(alignedInfrared, CV_16SC1, "aligned infrared");
  labels.create(processedDepth.size(), CV_32SC1);
  ComputeVariance(processedDepth);
  for (int y = 0; y < depthHeight_; ++y) {
    int16_t* d = processedDepth.ptr<int16_t>(y);
    const int16_t* ir = alignedInfrared.ptr<int16_t>(y);
    const int32_t* var = variance_.ptr<int32_t>(y);
    int32_t* label = labels.ptr<int32_t>(y);
    for (int x = 0; x < depthWidth_; ++x) {
      if (d[x] == invalidDepth_) {
        label[x] = -1;
      } else if (var[x] > varianceHigh_ || ir[x] <= irHigh_) {
        label[x] = -1;
        d[x] = invalidDepth_;
      } else {
        label[x] = d[x] <= farDepth_ ? 3 : 0;
      }
    }
  }
  // Against the counts before this pass: background wedged against two or more candidates and
  // candidates with at most three candidates in their 3x3 box go.
  boxCounter_.BuildAtLeast(labels.ptr<int32_t>(), 3);
  for (int y = 0; y < depthHeight_; ++y) {
    int16_t* d = processedDepth.ptr<int16_t>(y);
    int32_t* label = labels.ptr<int32_t>(y);
    for (int x = 0; x < depthWidth_; ++x) {
      // The counts were built once before this loop, so a removal does not trigger others further
      // on. A candidate counts itself: with two candidate neighbours it reaches 3 and goes, with
      // three it reaches 4 and stays.
      if ((label[x] == 0 && boxCounter_.BoxSum(x, y, 1) >= 2) || (label[x] == 3 && boxCounter_.BoxSum(x, y, 1) <= 3)) {
        label[x] = -1;
        d[x] = invalidDepth_;
      }
    }
  }
}

void DepthPreprocessSk::LabelByIR(cv::Mat& processedDepth, const cv::Mat& alignedInfrared, cv::Mat& labels) {
  RequireDepthSized(processedDepth, CV_16SC1, "processed depth");
  RequireDepthSized(alignedInfrared, CV_16SC1, "aligned infrared");
  labels.create(processedDepth.size(), CV_32SC1);
  labels.setTo(2);
  for (int y = 0; y < depthHeight_; ++y) {
    int16_t* d = processedDepth.ptr<int16_t>(y);
    const int16_t* ir = alignedInfrared.ptr<int16_t>(y);
    int32_t* label = labels.ptr<int32_t>(y);
    for (int x = 0; x < depthWidth_; ++x) {
      // The accepted range excludes minDepth_ and includes maxDepth_.
      if (d[x] > maxDepth_ || d[x] <= minDepth_) {
        d[x] = invalidDepth_;
        label[x] = -1;
      } else {
        label[x] = (ir[x] > irHigh_ && d[x] < farDepth_) ? 3 : 0;
      }
    }
  }
}

// Checking infrared here ties all three planes to the depth size, since the shared fill demands
// that depth and infrared match the labels.
void DepthPreprocessSk::FillSmallHoles(cv::Mat& processedDepth, cv::Mat& alignedInfrared, cv::Mat& labels) {
  RequireDepthSized(alignedInfrared, CV_16SC1, "aligned infrared");
  FillHolesFromNeighbours(3, processedDepth, labels, &alignedInfrared);
}

void DepthPreprocessSk::FillShadow(cv::Mat& processedDepth, cv::Mat& alignedInfrared, cv::Mat& labels) {
  RequireDepthSized(processedDepth, CV_16SC1, "processed depth");
  RequireDepthSized(alignedInfrared, CV_16SC1, "aligned infrared");
  RequireDepthSized(labels, CV_32SC1, "labels");
  const int cols = processedDepth.cols;
  auto isHole = [](int32_t label) { return label == 2 || label == -1; };
  // 64-bit products: scales from overrides must not overflow.
  auto expected = [](int left, int right, int scale) {
    return static_cast<int64_t>(std::abs(left - right)) * scale /
           (static_cast<int64_t>(std::max(left, 1)) * std::max(right, 1));
  };
  for (int y = 0; y < processedDepth.rows; ++y) {
    int16_t* d = processedDepth.ptr<int16_t>(y);
    int16_t* ir = alignedInfrared.ptr<int16_t>(y);
    int32_t* label = labels.ptr<int32_t>(y);
    int start = -1;
    // A run is handled only when a valid pixel ends it, so one that reaches the right edge stays
    // open and unfilled. A hole at column 0 is recorded from column 1 and fails the s < 2 test.
    for (int p = 1; p < cols; ++p) {
      if (isHole(label[p])) {
        if (start < 0) start = p;
        continue;
      }
      if (start < 0) continue;
      const int s = start;
      start = -1;
      const int length = p - s;
      // Keeps s - 2 and p + 2 inside the row for the next test, which wants two valid pixels on
      // both sides of the gap.
      if (s < 2 || p > cols - 3 || length > maxShadowLength_) continue;
      if (isHole(label[s - 1]) || isHole(label[s - 2]) || isHole(label[p + 1]) || isHole(label[p + 2])) continue;
      const int left = d[s - 1];
      const int right = d[p];
      if (left > minShadowDepth_ || right > minShadowDepth_) continue;
      int from = -1;
      // The fill comes from the farther side, as a shadow falls on the background behind the
      // nearer edge. Sides within minShadowDepthDistance_ of each other give no direction, so the
      // gap stays.
      if (left - right > minShadowDepthDistance_) {
        if (length <= expected(left, right, leftShadowScale_)) from = s - 1;
      } else if (right - left > minShadowDepthDistance_) {
        if (length <= expected(left, right, rightShadowScale_)) from = p;
      }
      if (from < 0) continue;
      for (int i = s; i < p; ++i) {
        d[i] = d[from];
        label[i] = label[from];
        ir[i] = ir[from];
      }
    }
  }
}
