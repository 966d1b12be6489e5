// Drop shadow: the opacity table, the examples, and the window counts against a direct count.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DropShadow.h"

namespace {

// The shadow computed pixel by pixel with a direct window count over the unchanged alpha.
void Reference(cv::Mat& color, cv::Mat& alpha, uint8_t lo, uint8_t hi) {
  // Counting must use the untouched copy: alpha is overwritten as the loop runs, and shadow values
  // already written would be counted as user pixels.
  const cv::Mat before = alpha.clone();
  const auto& table = vmo::DropShadowTable();
  // With lo above hi, as in the 200/100 case, the range is 0, so shaded pixels get exactly lo and
  // keep their colour.
  const int range = std::max(0, hi - lo);
  for (int y = 0; y < alpha.rows; ++y)
    for (int x = 0; x < alpha.cols; ++x) {
      uint8_t& a = alpha.at<uint8_t>(y, x);
      // Only 255 is taken as opaque. A soft pixel such as 128 is shaded itself, yet still counts
      // as user for its neighbours.
      if (before.at<uint8_t>(y, x) == 255) {
        a = hi;
        continue;
      }
      // The bounds are exclusive at the start and inclusive at the end: y = 50 gives rows 40 to
      // 60, so a full window is 21 x 21 = 441 pixels, the last table index read. Near the top or
      // left the start is held at 0, which leaves row 0 or column 0 out of the count.
      const int r0 = y < 11 ? 0 : y - 11, r1 = std::min(y + 10, alpha.rows - 1);
      const int c0 = x < 11 ? 0 : x - 11, c1 = std::min(x + 10, alpha.cols - 1);
      int n = 0;
      for (int r = r0 + 1; r <= r1; ++r)
        for (int c = c0 + 1; c <= c1; ++c) n += before.at<uint8_t>(r, c) != 0;
      if (n == 0) {
        a = lo;
        continue;
      }
      // With lo 30, hi 200 and 220 user pixels, the table gives 112 and v = 30 + 112 * 170 / 255 =
      // 104.
      const uint8_t v = uint8_t(lo + table[n] * range / 255);
      a = v;
      cv::Vec3b& p = color.at<cv::Vec3b>(y, x);
      // Scaling by lo / v darkens as opacity grows: 100 becomes 100 * 30 / 104 = 28. A lo of 0
      // makes the colour black, and v = 0 must not reach the division.
      for (int k = 0; k < 3; ++k) p[k] = v ? uint8_t(p[k] * lo / v) : 0;
    }
}

cv::Mat RandomColor(cv::Size s, int seed) {
  cv::Mat m(s, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

}  // namespace

TEST(DropShadow, TableEndsAndSpotValues) {
  const auto& t = vmo::DropShadowTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[63], 0);
  EXPECT_EQ(t[64], 1);
  EXPECT_EQ(t[141], 27);
  EXPECT_EQ(t[220], 112);
  EXPECT_EQ(t[368], 181);
  EXPECT_EQ(t[441], 185);
  // More user pixels in the window may never give a weaker shadow.
  for (size_t n = 1; n < t.size(); ++n) EXPECT_LE(t[n - 1], t[n]) << n;
}

TEST(DropShadow, AllTransparentAndAllOpaqueAreUnchanged) {
  // Without user pixels each count is 0 and alpha becomes lo; with only opaque ones it becomes hi.
  // The limits 0 and 255 therefore reproduce both inputs.
  for (int value : {0, 255}) {
    cv::Mat color = RandomColor({64, 48}, value), alpha(48, 64, CV_8UC1, cv::Scalar(value));
    const cv::Mat c0 = color.clone(), a0 = alpha.clone();
    ASSERT_TRUE(vmo::DropShadow(color, alpha, 0, 255));
    EXPECT_EQ(cv::norm(color, c0, cv::NORM_INF), 0) << value;
    EXPECT_EQ(cv::norm(alpha, a0, cv::NORM_INF), 0) << value;
  }
}

// One user pixel gives a count of 1, where the table is still 0: neighbours turn black but stay
// fully transparent.
TEST(DropShadow, SinglePixelDarkensItsNeighboursTransparently) {
  cv::Mat color(60, 60, CV_8UC3, cv::Scalar(50, 100, 150)), alpha = cv::Mat::zeros(60, 60, CV_8UC1);
  alpha.at<uint8_t>(30, 30) = 255;
  ASSERT_TRUE(vmo::DropShadow(color, alpha, 0, 255));
  EXPECT_EQ(alpha.at<uint8_t>(30, 30), 255);
  EXPECT_EQ(color.at<cv::Vec3b>(30, 30), cv::Vec3b(50, 100, 150));
  // Points are x, y. The last two lie exactly 10 pixels away on both axes, the furthest a window
  // still reaches.
  for (cv::Point p : {cv::Point(31, 30), cv::Point(40, 40), cv::Point(20, 20)}) {
    EXPECT_EQ(alpha.at<uint8_t>(p), 0) << p;
    EXPECT_EQ(color.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << p;
  }
  // Beyond the window the pixel keeps its colour.
  EXPECT_EQ(color.at<cv::Vec3b>(30, 42), cv::Vec3b(50, 100, 150));
  // Column 19 is 11 pixels away, so its window ends at column 29 and the count is 0.
  EXPECT_EQ(color.at<cv::Vec3b>(30, 19), cv::Vec3b(50, 100, 150));
}

TEST(DropShadow, DiscEdgeGetsHalfOpacityAndFarPixelsKeepTheirColour) {
  cv::Mat color(200, 200, CV_8UC3, cv::Scalar(10, 200, 90)), alpha = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::circle(alpha, {100, 100}, 60, cv::Scalar(255), cv::FILLED);
  ASSERT_TRUE(vmo::DropShadow(color, alpha, 0, 255));
  // Just outside the edge nearly half the window is user (less where the disc curves away).
  const uint8_t edge = alpha.at<uint8_t>(100, 161);
  // The window spans columns 151 to 171 and the disc ends at 160, so at most 10 * 21 = 210 pixels
  // count; the upper limit is the table's value for 220.
  EXPECT_GE(edge, 70);
  EXPECT_LE(edge, 112);
  EXPECT_EQ(color.at<cv::Vec3b>(100, 161), cv::Vec3b(0, 0, 0));
  for (int x = 162; x <= 171; ++x) EXPECT_LE(alpha.at<uint8_t>(100, x), alpha.at<uint8_t>(100, x - 1)) << x;
  EXPECT_EQ(alpha.at<uint8_t>(100, 172), 0);  // 11 pixels out
  EXPECT_EQ(color.at<cv::Vec3b>(100, 172), cv::Vec3b(10, 200, 90));
  EXPECT_EQ(alpha.at<uint8_t>(100, 100), 255);
}

// The cases cover the full range, a raised lo, lo above hi, and a picture smaller than the window,
// which is clipped on all sides.
TEST(DropShadow, MatchesADirectCountEverywhereIncludingBorders) {
  struct Case {
    cv::Size size;
    uint8_t lo, hi;
  } cases[] = {{{97, 53}, 0, 255}, {{40, 30}, 30, 200}, {{25, 70}, 200, 100}, {{5, 3}, 0, 255}};
  int seed = 1;
  for (const auto& c : cases) {
    cv::Mat alpha(c.size, CV_8UC1);
    cv::RNG rng(seed++);
    // Blobs of opaque and soft pixels on a transparent ground.
    alpha.setTo(0);
    for (int i = 0; i < 6; ++i)
      cv::circle(alpha, {rng.uniform(0, c.size.width), rng.uniform(0, c.size.height)}, rng.uniform(2, 15),
                 cv::Scalar(i % 3 == 0 ? 128 : 255), cv::FILLED);
    cv::Mat color = RandomColor(c.size, seed);
    // DropShadow works in place, so the reference needs its own copies taken beforehand.
    cv::Mat refColor = color.clone(), refAlpha = alpha.clone();
    Reference(refColor, refAlpha, c.lo, c.hi);
    ASSERT_TRUE(vmo::DropShadow(color, alpha, c.lo, c.hi));
    EXPECT_EQ(cv::norm(alpha, refAlpha, cv::NORM_INF), 0) << c.size;
    EXPECT_EQ(cv::norm(color, refColor, cv::NORM_INF), 0) << c.size;
  }
}

TEST(DropShadow, CountsWrapWithoutErrorOnLargeOpaqueAreas) {
  // More than 65,535 user pixels: the 16-bit table wraps, window counts must not.
  cv::Mat alpha(400, 400, CV_8UC1, cv::Scalar(255)), color = RandomColor({400, 400}, 3);
  // The hole gives the count something to shade. A running total has already reached 300 * 300 =
  // 90,000 at its corner, but differences of at most 441 survive 16-bit wrapping.
  alpha(cv::Rect(300, 300, 50, 50)).setTo(0);
  cv::Mat refColor = color.clone(), refAlpha = alpha.clone();
  Reference(refColor, refAlpha, 0, 255);
  ASSERT_TRUE(vmo::DropShadow(color, alpha, 0, 255));
  EXPECT_EQ(cv::norm(alpha, refAlpha, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(color, refColor, cv::NORM_INF), 0);
}

TEST(DropShadow, MismatchedPlanesAreLeftAlone) {
  cv::Mat color(10, 10, CV_8UC3, cv::Scalar::all(9)), alpha = cv::Mat::zeros(10, 12, CV_8UC1);
  EXPECT_FALSE(vmo::DropShadow(color, alpha, 0, 255));
  EXPECT_EQ(color.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
}
