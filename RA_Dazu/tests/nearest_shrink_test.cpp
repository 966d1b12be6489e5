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

}  // namespace
}  // namespace vmo
