// The allocation-free affine warps and rectangle erosion against the image library's own.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

#include "modules/AffineWarp.h"
#include "modules/RectErosion.h"

namespace {

// Runs WarpAffineNearest, WarpAffineLinear and ErodeRect beside cv::warpAffine and cv::erode on
// the same noise and compares the results. Random uses a fixed seed, so a failure repeats, and
// Transforms supplies the matrices for both warp comparisons. The nearest warp may differ in a few
// values, the linear warp by a small amount, and the erosion not at all. A further test covers a
// matrix without an inverse and the arguments that must be refused with std::invalid_argument.
cv::Mat Random(cv::Size size, int type, uint64_t seed) {
  cv::Mat m(size, type);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// The first matrix holds floats and the other two hold doubles, so both element types go through
// the warps.
std::vector<cv::Mat> Transforms() {
  return {(cv::Mat_<float>(2, 3) << 1, 0, 5, 0, 1, -3),  // whole-pixel move
          cv::getRotationMatrix2D(cv::Point2f(30, 20), 7.0, 1.05),
          (cv::Mat_<double>(2, 3) << 0.98, -0.1, 2.3, 0.1, 0.98, -1.7)};
}

TEST(AffineWarp, NearestAgreesWithWarpAffine) {
  const cv::Size size(64, 48);
  for (int type : {CV_8UC1, CV_8UC3, CV_32FC1}) {
    const cv::Mat src = Random(size, type, 5);
    for (const cv::Mat& m : Transforms()) {
      cv::Mat ours, theirs;
      WarpAffineNearest(src, ours, m, size, 255.0);
      cv::warpAffine(src, theirs, m, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(255));
      cv::Mat differs;
      // reshape(1) lays the channels out as columns, which countNonZero needs. The limit below is
      // 3072 / 100 = 30 values for one channel and 9216 / 100 = 92 for three.
      cv::compare(ours.reshape(1), theirs.reshape(1), differs, cv::CMP_NE);
      // Only positions that fall on a rounding tie may differ (the library rounds in fixed point).
      EXPECT_LE(cv::countNonZero(differs), size.area() * src.channels() / 100) << type;
      // The type is tested first because at<float> would misread a matrix of doubles.
      if (m.type() == CV_32F && m.at<float>(0, 0) == 1.0f) {
        EXPECT_EQ(cv::countNonZero(differs), 0);
      }
    }
  }
}

TEST(AffineWarp, LinearAgreesWithWarpAffineWithinItsRounding) {
  const cv::Size size(64, 48);
  const cv::Mat src = Random(size, CV_8UC3, 9);
  for (const cv::Mat& m : Transforms()) {
    cv::Mat ours, theirs;
    WarpAffineLinear(src, ours, m, size, 0.0);
    cv::warpAffine(src, theirs, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // The library quantises the weights to 1/32: on noise that moves a value by a few steps.
    EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 8.0);
    EXPECT_LT(cv::norm(ours, theirs, cv::NORM_L1) / double(ours.total() * 3), 1.0);
  }
}

TEST(AffineWarp, SingularMatrixBordersAndRefusals) {
  const cv::Mat src = Random({8, 6}, CV_8UC1, 1);
  cv::Mat out;
  // An all-zero matrix cannot be inverted, so the whole output must hold the border value 7.
  WarpAffineNearest(src, out, cv::Mat::zeros(2, 3, CV_32F), src.size(), 7.0);
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
  EXPECT_THROW(WarpAffineNearest(src, out, cv::Mat::eye(3, 3, CV_32F), src.size(), 0.0), std::invalid_argument);
  EXPECT_THROW(WarpAffineLinear(cv::Mat(6, 8, CV_32F), out, cv::Mat::eye(2, 3, CV_32F), src.size(), 0.0),
               std::invalid_argument);
  cv::Mat same = src.clone();
  // Source and destination share one buffer here, which the warp refuses, whereas ErodeRect below
  // must accept it.
  EXPECT_THROW(WarpAffineNearest(same, same, cv::Mat::eye(2, 3, CV_32F), src.size(), 0.0), std::invalid_argument);
}

TEST(RectErosion, EqualsErodeWithARectangle) {
  const cv::Mat src = Random({37, 23}, CV_8UC1, 3);
  cv::Mat scratch;
  // Even sizes fix the anchor: it sits at k / 2, so k = 4 covers offsets -2 to +1. One scratch
  // serves every size, so its old contents must not matter.
  for (int k : {1, 2, 3, 4, 5, 8}) {
    cv::Mat ours, theirs;
    ErodeRect(src, ours, k, scratch);
    cv::erode(src, theirs, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0) << k;
    cv::Mat inPlace = src.clone();
    ErodeRect(inPlace, inPlace, k, scratch);
    EXPECT_EQ(cv::norm(inPlace, theirs, cv::NORM_INF), 0.0) << k;
  }
  cv::Mat copy;
  ErodeRect(src, copy, 0, scratch);
  EXPECT_EQ(cv::norm(copy, src, cv::NORM_INF), 0.0);
}

}  // namespace
