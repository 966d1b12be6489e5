// Geometry utilities: line coefficients, angles, distance, corners and UV sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "depth/GeometryUtils.h"
#include "depth/LineSegment.h"

TEST(GeometryUtils, LineSegmentAnglesAndDistance) {
  const LineSegment::Head head{1, 2, 3};
  const LineSegment flat(head, 0, 0, 10, 0);
  EXPECT_EQ(flat.A, 0.0f);
  EXPECT_EQ(flat.B, -10.0f);
  EXPECT_EQ(flat.C, 0.0f);
  EXPECT_EQ(flat.Evaluate(5, 0), 0.0f);
  EXPECT_LT(flat.Evaluate(5, -1) * flat.Evaluate(5, 1), 0.0f);  // opposite sides
  EXPECT_EQ(flat.head, head);
  EXPECT_EQ(flat.first, -1.0f);
  EXPECT_EQ(flat.further[2], -1.0f);

  const LineSegment up(head, 3, 0, 3, 7), back(head, 10, 0, 0, 0), point(head, 4, 4, 4, 4);
  const LineSegment diagonal(head, 0, 0, 5, 5), nearlyParallel(head, 0, 0, 300000, 1);
  EXPECT_FLOAT_EQ(SegmentAngle(flat, up), 90.0f);
  EXPECT_FLOAT_EQ(SegmentAngle(flat, back), 0.0f);
  EXPECT_NEAR(SegmentAngle(flat, diagonal), 45.0f, 1e-4);
  EXPECT_EQ(SegmentAngle(flat, point), 0.0f);
  EXPECT_EQ(SegmentAngle(flat, flat), 0.0f);
  EXPECT_FALSE(std::isnan(SegmentAngle(nearlyParallel, nearlyParallel)));

  EXPECT_EQ(PointDistance({0, 0}, {3, 4}), 5.0f);
  const auto corners = RotatedRectCorners(cv::RotatedRect({10, 10}, {4, 2}, 0));
  EXPECT_EQ(corners[0], cv::Point(8, 11));
  EXPECT_EQ(corners[2], cv::Point(12, 9));
}

TEST(GeometryUtils, SampleColourByUvMirrorsAndLimits) {
  // Colour 4 x 2: pixel (x, y) holds bytes x, y, 7.
  std::vector<uint8_t> colour;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) colour.insert(colour.end(), {uint8_t(x), uint8_t(y), 7});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One grid row of six elements: u 0 (right edge), 0.5, 1 (column 0 by clamping), 1.5 and -0.1
  // (outside: column 0), NaN; v 0.6 (row 1), 0, 5 (limited to row 1), -3, 0.2, NaN.
  const std::vector<float> uv = {0.0f, 0.6f, 0.5f, 0.0f, 1.0f, 5.0f, 1.5f, -3.0f, -0.1f, 0.2f, nan, nan};
  std::vector<uint8_t> out(6 * 3);
  SampleColourByUv({6, 1, false, 0}, colour, uv, 4, 2, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 1, 7, 2, 0, 7, 0, 1, 7, 0, 0, 7, 0, 0, 7, 0, 0, 7}));

  // Subsampled by 2^1: grid (j, i) reads element 2 j + (2 x 2 x 2) i of a 4-wide UV map.
  std::vector<float> fine(2 * 4 * 4, 0.9f);
  fine[2 * 8] = 0.0f;  // element 8 = grid (0, 1): u 0
  std::vector<uint8_t> small(2 * 2 * 3);
  SampleColourByUv({2, 2, true, 1}, colour, fine, 4, 2, small);
  EXPECT_EQ(small[2 * 3], 3);   // grid (0, 1) mirrored to the right edge
  EXPECT_EQ(small[0], 0);       // u 0.9: (1 - 0.9) x 4 truncates to column 0
  EXPECT_THROW(SampleColourByUv({2, 2, true, 1}, colour, std::span(fine).first(17), 4, 2, small),
               std::invalid_argument);
  EXPECT_THROW(SampleColourByUv({6, 1, false, 0}, colour, uv, 4, 2, std::span(out).first(17)), std::invalid_argument);
  EXPECT_THROW(SampleColourByUv({6, 1, false, 0}, std::span(colour).first(23), uv, 4, 2, out), std::invalid_argument);
}
