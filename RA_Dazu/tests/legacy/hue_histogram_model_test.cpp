// Hue histogram models: no reference, empty or outside windows, following a moved patch, the result box, parameters.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <span>

#include "legacy/HueHistogramModel.h"
#include "legacy/HueHistogramModel2.h"

namespace {

constexpr int W = 80, H = 60;

// Green picture with a red square of side 20 at (x, 20).
cv::Mat Picture(int x) {
  // OpenCV colours are in blue, green, red order.
  cv::Mat p(H, W, CV_8UC3, cv::Scalar(0, 200, 0));
  cv::rectangle(p, cv::Rect(x, 20, 20, 20), cv::Scalar(0, 0, 220), cv::FILLED);
  return p;
}
// The span doesn't own the pixels, so a temporary picture lasts only until the end of the calling
// statement. The length, 80 * 60 * 3 = 14400 here, assumes rows without padding, as in a newly
// created Mat.
std::span<const uint8_t> Bytes(const cv::Mat& m) { return {m.data, m.total() * 3}; }

// right and bottom lie one past the last column and row. The centre fields are not filled in.
ExtremityBox Box(int left, int top, int width, int height) {
  ExtremityBox b;
  b.left = left;
  b.top = top;
  b.width = width;
  b.height = height;
  b.right = left + width;
  b.bottom = top + height;
  return b;
}

}  // namespace

TEST(HueHistogramModel, RefusesWithoutReferenceOrWindow) {
  HueHistogramModel m(W, H);
  const cv::Mat p = Picture(20);
  // Recognisable values, to show that a refused Update leaves the result alone.
  ExtremityBox result = Box(1, 2, 3, 4);
  bool valid = false;
  // The window is good, but no reference image has been set yet.
  EXPECT_FALSE(m.Update(Bytes(p), result, valid, Box(20, 20, 20, 20)));
  EXPECT_EQ(result.left, 1);
  EXPECT_EQ(result.height, 4);
  EXPECT_FALSE(valid);
  EXPECT_EQ(m.SetImage(Bytes(p)), 0);
  EXPECT_FALSE(m.Update(Bytes(p), result, valid, Box(20, 20, 0, 20)));
  EXPECT_FALSE(m.Update(Bytes(p), result, valid, Box(20, 20, 20, 0)));
  // 70 + 20 = 90 goes past the width of 80.
  EXPECT_FALSE(m.Update(Bytes(p), result, valid, Box(70, 20, 20, 20)));  // leaves the picture
  EXPECT_FALSE(m.Update(Bytes(p), result, valid, Box(-1, 20, 20, 20)));
  EXPECT_EQ(result.left, 1);
  // A buffer of the wrong size is a caller's error and throws, whereas an unusable window just
  // returns false.
  EXPECT_THROW(m.Update(Bytes(p).first(100), result, valid, Box(20, 20, 20, 20)), std::invalid_argument);
  EXPECT_THROW(m.SetImage(Bytes(p).first(100)), std::invalid_argument);
  EXPECT_THROW(HueHistogramModel(0, 10), std::invalid_argument);
}

TEST(HueHistogramModel, FollowsAMovedPatch) {
  HueHistogramModel m(W, H);
  m.SetImage(Bytes(Picture(20)));
  ExtremityBox result;
  bool valid = false;
  // The window marks the patch in the reference and is also where the search starts. It covers
  // columns 20 to 39 and the moved patch starts at 30, so they overlap and the red part pulls the
  // window right.
  ASSERT_TRUE(m.Update(Bytes(Picture(30)), result, valid, Box(20, 20, 20, 20)));
  EXPECT_TRUE(valid);
  // Mean shift stops once its rounded step is 0: with a uniform patch as wide as the window
  // that is up to 2 px short of it.
  EXPECT_GE(result.left, 28);
  EXPECT_LE(result.left, 30);
  EXPECT_NEAR(result.top, 20, 1);
  EXPECT_EQ(result.width, 20);
  EXPECT_EQ(result.right, result.left + 20);
}

TEST(HueHistogramModel, ResultBoxOfAStillWindow) {
  // A uniform picture back-projects evenly, so the window stays where it is.
  const cv::Mat flat(H, W, CV_8UC3, cv::Scalar(30, 90, 160));
  HueHistogramModel m(W, H);
  m.SetImage(Bytes(flat));
  ExtremityBox r;
  bool valid = false;
  ASSERT_TRUE(m.Update(Bytes(flat), r, valid, Box(10, 8, 5, 7)));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 15);
  // Centres use whole-number division: 10 + 5 / 2 = 12, and 8 + 7 / 2 = 11 for the row.
  EXPECT_EQ(r.centerX, 12);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.bottom, 15);
  EXPECT_EQ(r.centerY, 11);
  EXPECT_EQ(r.height, 7);
  // 74 + 6 = 80 just touches the right border, which is still inside because right is exclusive.
  ASSERT_TRUE(m.Update(Bytes(flat), r, valid, Box(W - 6, 0, 6, 4)));
  EXPECT_EQ(r.right, W);
}

TEST(HueHistogramModel2, ParametersAndReference) {
  HueHistogramModel2 m(W, H);
  const cv::Mat p = Picture(20);
  ExtremityBox result;
  bool valid = true;
  const ExtremityBox region = Box(20, 20, 20, 20);
  // There is neither a reference nor a region. Unlike HueHistogramModel, a refusal here clears
  // valid and overwrites the result with an inverted box, left at INT_MAX and right at 0.
  EXPECT_FALSE(m.Update(Bytes(p), nullptr, result, valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(result.top, INT_MAX);
  EXPECT_EQ(result.left, INT_MAX);
  EXPECT_EQ(result.right, 0);
  m.SetImage(Bytes(p));
  ASSERT_TRUE(m.Update(Bytes(Picture(30)), &region, result, valid));
  EXPECT_TRUE(valid);
  EXPECT_GE(result.left, 28);
  EXPECT_LE(result.left, 30);
  EXPECT_EQ(result.right, result.left + 20);

  m.ReadParams({{"hue_low_range", "0"}, {"hue_high_range", "180"}, {"bin_number", "30"}});
  EXPECT_EQ(m.Bins(), 30);
  // The same picture and region are refused because new parameters drop the reference; SetImage
  // has to be called again after ReadParams.
  EXPECT_FALSE(m.Update(Bytes(p), &region, result, valid));
  EXPECT_FALSE(valid);
  m.SetImage(Bytes(p));
  EXPECT_TRUE(m.Update(Bytes(p), &region, result, valid));

  // Without bin_number the call throws, but the two range values have already been stored and the
  // bin count stays at 30.
  EXPECT_THROW(m.ReadParams({{"hue_low_range", "10"}, {"hue_high_range", "170"}}), std::out_of_range);
  EXPECT_EQ(m.HueLow(), 10.0f);
  EXPECT_EQ(m.HueHigh(), 170.0f);
  EXPECT_EQ(m.Bins(), 30);
  const ExtremityBox outside = Box(70, 20, 20, 20);
  // Sets the reference again, so that the refusal below is due to the region leaving the picture.
  m.SetImage(Bytes(p));
  EXPECT_FALSE(m.Update(Bytes(p), &outside, result, valid));
}
