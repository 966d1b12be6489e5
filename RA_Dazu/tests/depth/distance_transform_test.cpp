// Distance to low values: the city-block transform in its three forms and the chamfer transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "data/Buffer2D.h"
#include "depth/DistanceTransform.h"

namespace {

// These are codes, not sizes: kBytes is 4 although its elements take one byte. Don't use them to
// compute lengths for memcpy.
constexpr int kBytes = 4;   // element type codes: one byte, four bytes
constexpr int kFloats = 2;

// 60 x 60 with a 40 x 40 square of 255 at rows and columns 10..49.
cv::Mat Square() {
  // cv::Rect takes x, y, width, height, so 10 + 40 - 1 = 49 is the last row and column of the
  // square.
  cv::Mat mask = cv::Mat::zeros(60, 60, CV_8UC1);
  mask(cv::Rect(10, 10, 40, 40)).setTo(255);
  return mask;
}

TEST(DistanceTransformBelow, SquareMask) {
  const cv::Mat mask = Square();
  // Filled with -1, a value no distance can have, so an unwritten pixel fails the checks.
  cv::Mat dist(mask.size(), CV_32FC1, cv::Scalar(-1));
  DistanceTransformBelow(mask, 1, dist);
  EXPECT_EQ(dist.at<float>(10, 25), 1.0f);  // edge
  EXPECT_EQ(dist.at<float>(49, 49), 1.0f);  // corner
  EXPECT_EQ(dist.at<float>(11, 11), 2.0f);  // nearest outside pixel across the corner
  // The nearest zeros are in row 9 and column 9, 20 steps away; row 50 and column 50 are 21 away.
  EXPECT_EQ(dist.at<float>(29, 29), 20.0f);
  EXPECT_EQ(dist.at<float>(5, 5), 0.0f);    // outside
  EXPECT_EQ(dist.at<float>(9, 25), 0.0f);
  // Holds only if each pixel of the square has a distance and each one outside has 0.
  EXPECT_EQ(cv::countNonZero(dist), 40 * 40);
}

TEST(DistanceTransformBelow, EmptyMaskSinglePixelAndThresholdByte) {
  const cv::Mat zeros = cv::Mat::zeros(20, 30, CV_8UC1);
  // Starts at 7 so that the zeros must have been written by the call.
  cv::Mat dist(zeros.size(), CV_32FC1, cv::Scalar(7));
  DistanceTransformBelow(zeros, 1, dist);
  EXPECT_EQ(cv::countNonZero(dist), 0);

  cv::Mat field(20, 30, CV_8UC1, cv::Scalar(255));
  field.at<uint8_t>(5, 5) = 0;
  DistanceTransformBelow(field, 1, dist);
  EXPECT_EQ(dist.at<float>(6, 7), 3.0f);  // one row down, two columns right
  EXPECT_EQ(dist.at<float>(5, 5), 0.0f);
  // Only the low byte of the threshold counts: 257 acts as 1.
  cv::Mat same(dist.size(), CV_32FC1);
  DistanceTransformBelow(field, 257, same);
  EXPECT_EQ(cv::norm(dist, same, cv::NORM_INF), 0.0);
  // Values below the threshold count as low, not only zeros.
  field.at<uint8_t>(15, 25) = 99;
  // Pixel (15, 25) is now low too. Without it, (15, 26) would measure from (5, 5): 10 + 21 = 31
  // instead of 1.
  DistanceTransformBelow(field, 100, dist);
  EXPECT_EQ(dist.at<float>(15, 26), 1.0f);
}

TEST(DistanceTransformBelow, WritesIntoTheCallersPlaneAndRefusesMismatches) {
  const cv::Mat mask = Square();
  cv::Mat big(80, 80, CV_32FC1, cv::Scalar(-1));
  // The window's rows are 80 floats apart, not 60, so the transform must go by the matrix step and
  // must not allocate a new plane.
  cv::Mat window = big(cv::Rect(5, 5, 60, 60));
  const uchar* before = window.data;
  DistanceTransformBelow(mask, 1, window);
  EXPECT_EQ(window.data, before);
  EXPECT_EQ(big.at<float>(5 + 29, 5 + 29), 20.0f);
  EXPECT_EQ(big.at<float>(0, 0), -1.0f);  // outside the window untouched

  cv::Mat small(59, 60, CV_32FC1, cv::Scalar(-1));
  EXPECT_THROW(DistanceTransformBelow(mask, 1, small), std::invalid_argument);
  // The refused call must not have written before checking the sizes.
  EXPECT_EQ(small.at<float>(0, 0), -1.0f);
  cv::Mat wrongType(60, 60, CV_16SC1);
  EXPECT_THROW(DistanceTransformBelow(mask, 1, wrongType), std::invalid_argument);
  cv::Mat dist(60, 60, CV_32FC1);
  EXPECT_THROW(DistanceTransformBelow(cv::Mat(60, 60, CV_16UC1, cv::Scalar(0)), 1, dist), std::invalid_argument);
}

TEST(DistanceTransformBelow, PointerAndBufferFormsMatchTheMatrixForm) {
  const cv::Mat mask = Square();
  cv::Mat expected(mask.size(), CV_32FC1);
  DistanceTransformBelow(mask, 1, expected);

  cv::Mat viaPointer(mask.size(), CV_32FC1);
  // This form gets no row step, so both planes must be packed. Freshly allocated matrices of this
  // kind are.
  DistanceTransformBelow(mask.ptr<uint8_t>(), 1, viaPointer.ptr<float>(), 60, 60);
  EXPECT_EQ(cv::norm(expected, viaPointer, cv::NORM_INF), 0.0);

  Buffer2D src(60, 60, kBytes);
  Buffer2D dst(60, 60, kFloats);
  // Fill first, then SetReady, then transform: the flag says that the contents may be read.
  std::memcpy(src.DataNoWait(), mask.data, 60 * 60);
  src.SetReady();
  DistanceTransformBelow(src, 1, dst);
  EXPECT_TRUE(dst.IsReady());
  // Only a header over the buffer's memory, valid while dst lives.
  const cv::Mat viaBuffer(60, 60, CV_32FC1, dst.DataNoWait());
  EXPECT_EQ(cv::norm(expected, viaBuffer, cv::NORM_INF), 0.0);
}

TEST(DistanceTransformBelow, BufferFormMarksTheDestinationReadyWhenItFails) {
  Buffer2D src(60, 60, kBytes);
  src.SetReady();
  Buffer2D narrow(59, 60, kFloats);
  EXPECT_THROW(DistanceTransformBelow(src, 1, narrow), std::invalid_argument);
  // Readiness is signalled on failure too, so that code waiting for the destination isn't left
  // waiting.
  EXPECT_TRUE(narrow.IsReady());
  Buffer2D bytes(60, 60, kBytes);
  EXPECT_THROW(ChamferDistanceAbove(src, 1, bytes), std::invalid_argument);
  EXPECT_TRUE(bytes.IsReady());
}

TEST(ChamferDistanceAbove, RowDiagonalAndNoHighPixel) {
  const float inf = std::numeric_limits<float>::infinity();
  {
    // Width comes first: one row of four pixels, where the distances count steps to the last one.
    Buffer2D src(4, 1, kBytes);
    Buffer2D dst(4, 1, kFloats);
    const uint8_t row[] = {0, 0, 0, 200};
    std::memcpy(src.DataNoWait(), row, sizeof row);
    src.SetReady();
    ChamferDistanceAbove(src, 100, dst);
    EXPECT_TRUE(dst.IsReady());
    const auto* d = static_cast<const float*>(dst.DataNoWait());
    EXPECT_EQ(d[0], 3.0f);
    EXPECT_EQ(d[1], 2.0f);
    EXPECT_EQ(d[2], 1.0f);
    EXPECT_EQ(d[3], 0.0f);
  }
  {
    Buffer2D src(3, 3, kBytes);
    Buffer2D dst(3, 3, kFloats);
    auto* v = static_cast<uint8_t*>(src.DataNoWait());
    std::memset(v, 0, 9);
    v[0] = 100;  // at the threshold counts as high
    src.SetReady();
    ChamferDistanceAbove(src, 100, dst);
    const auto* d = static_cast<const float*>(dst.DataNoWait());
    // Index 4 is the centre, one diagonal step away, and index 8 is two. Index 2 lies two straight
    // steps along the row and gets 2. Doubling a float is exact, so plain equality works.
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[4], 1.4142135f);
    EXPECT_EQ(d[8], 2.0f * 1.4142135f);
    EXPECT_EQ(d[2], 2.0f);
  }
  {
    Buffer2D src(5, 2, kBytes);
    Buffer2D dst(5, 2, kFloats);
    // All ten values are below 100, so there is no pixel to measure from and the distance stays
    // infinite.
    std::memset(src.DataNoWait(), 10, 10);
    src.SetReady();
    ChamferDistanceAbove(src, 100, dst);
    const auto* d = static_cast<const float*>(dst.DataNoWait());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d[i], inf);
  }
}

}  // namespace
