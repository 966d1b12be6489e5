// Nearest-neighbour resizing with kept tables against cv::resize(INTER_NEAREST): the same cells,
// for one and three channels, shrinking, enlarging, odd ratios and a second frame on the tables.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engines/NearestShrink.h"

namespace vmo {
namespace {

TEST(NearestShrink, TakesTheCellsCvResizeTakes) {
  const struct {
    cv::Size from, to;
  } cases[] = {{{1280, 720}, {320, 180}}, {{640, 480}, {320, 240}}, {{1920, 1080}, {333, 187}},
               {{100, 60}, {256, 144}},   {{7, 3}, {7, 3}},         {{1, 1}, {4, 4}}};
  cv::RNG rng(3);
  NearestShrink shrink;
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (const auto& c : cases) {
      for (int frame = 0; frame < 2; ++frame) {
        cv::Mat src(c.from, type);
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
        cv::Mat want, got(c.to, type, cv::Scalar::all(0));
        cv::resize(src, want, c.to, 0, 0, cv::INTER_NEAREST);
        shrink.Run(src, got);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << c.from << " -> " << c.to << " type " << type;
      }
    }
  }
}

// Views inside larger pictures: the same cells, and nothing written outside the destination view
// (rows about as short as one vector store included).
TEST(NearestShrink, KeepsToTheViews) {
  const struct {
    cv::Size from, to;
  } cases[] = {{{1280, 720}, {320, 180}}, {{640, 480}, {320, 240}}, {{10, 6}, {3, 2}},
               {{3, 2}, {7, 5}},         {{41, 9}, {10, 3}},         {{64, 8}, {16, 2}}};
  cv::RNG rng(5);
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (const auto& c : cases) {
      cv::Mat srcWhole(c.from.height + 2, c.from.width + 3, type);
      rng.fill(srcWhole, cv::RNG::UNIFORM, 0, 256);
      const cv::Mat src = srcWhole(cv::Rect({1, 1}, c.from));
      cv::Mat dstWhole(c.to.height + 2, c.to.width + 2, type, cv::Scalar::all(77));
      cv::Mat got = dstWhole(cv::Rect({1, 1}, c.to));
      cv::Mat want;
      cv::resize(src, want, c.to, 0, 0, cv::INTER_NEAREST);
      NearestShrink shrink;
      shrink.Run(src, got);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << c.from << " -> " << c.to << " type " << type;
      cv::Mat outside = dstWhole.clone();
      outside(cv::Rect({1, 1}, c.to)).setTo(cv::Scalar::all(77));
      EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 77), 0) << c.from << " -> " << c.to << " type " << type;
    }
  }
}

}  // namespace
}  // namespace vmo
