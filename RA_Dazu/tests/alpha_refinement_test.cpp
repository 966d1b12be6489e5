// Joint-bilateral alpha upscaling and the alpha edge stabiliser.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engines/EdgeStabilizer.h"
#include "engines/UpscaleJBF.h"

namespace {

cv::Mat nearest(const cv::Mat& alpha, cv::Size size) {
  cv::Mat out;
  cv::resize(alpha, out, size, 0, 0, cv::INTER_NEAREST);
  return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// A person edge at column `edge` of the guide (bright left, dark right).
cv::Mat edgeGuide(cv::Size size, int edge) {
  cv::Mat g(size, CV_8UC1, cv::Scalar(30));
  g.colRange(0, edge).setTo(220);
  return g;
}

}  // namespace

TEST(UpscaleJBF, UnrefinedPixelsKeepTheNearestNeighbourValue) {
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  const cv::Size full(1280, 720);
  cv::Mat guide = edgeGuide(full, 640), out;
  for (bool binarize : {false, true}) {
    vmo::UpscaleJBF<15, 2> up(false, binarize);
    ASSERT_TRUE(up.Process(alpha, guide, cv::Mat::zeros(180, 320, CV_8UC1), out));
    EXPECT_TRUE(same(out, nearest(alpha, full)));
    // Cells within the 2-cell margin (scale 4) are never refined.
    cv::Mat border = cv::Mat::zeros(180, 320, CV_8UC1);
    border.rowRange(0, 2).setTo(255);
    border.rowRange(178, 180).setTo(255);
    border.colRange(0, 2).setTo(255);
    border.colRange(318, 320).setTo(255);
    ASSERT_TRUE(up.Process(alpha, guide, border, out));
    EXPECT_TRUE(same(out, nearest(alpha, full)));
  }
  // A mask no more than twice the margin in one direction refines nothing.
  vmo::UpscaleJBF<15, 1> up(true, false);
  cv::Mat tiny(4, 8, CV_8UC1, cv::Scalar(0)), tinyAlpha(4, 8, CV_8UC1, cv::Scalar(0));
  tinyAlpha.colRange(0, 4).setTo(255);
  ASSERT_TRUE(up.Process(tinyAlpha, edgeGuide({32, 16}, 14), cv::Mat(4, 8, CV_8UC1, cv::Scalar(255)), out));
  EXPECT_TRUE(same(out, nearest(tinyAlpha, {32, 16})));
}

TEST(UpscaleJBF, BandFollowsTheGuideEdgeInsideItsCells) {
  // The low-resolution alpha puts the edge at full-size column 640; the picture's edge is at 637.
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  const cv::Size full(1280, 720);
  cv::Mat guide = edgeGuide(full, 637);
  cv::Mat mask = cv::Mat::zeros(180, 320, CV_8UC1);
  mask(cv::Rect(157, 50, 6, 80)).setTo(255);  // cells (50..129, 157..162): full rows 200..519
  struct Mode {
    bool adaptive, binarize;
  } modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "adaptive " << m.adaptive << " binarize " << m.binarize);
    vmo::UpscaleJBF<15, 2> up(m.adaptive, m.binarize);
    cv::Mat out;
    ASSERT_TRUE(up.Process(alpha, guide, mask, out));
    cv::Mat enlarged = nearest(alpha, full);
    // Outside the refined rows nothing changes.
    EXPECT_TRUE(same(out.rowRange(0, 200), enlarged.rowRange(0, 200)));
    EXPECT_TRUE(same(out.rowRange(520, 720), enlarged.rowRange(520, 720)));
    // Inside, the pixels between the two edges are pulled towards the picture's background.
    // (Binarized, the 9x9 majority vote may keep a pixel next to the picture's edge.)
    for (int x = m.binarize ? 639 : 637; x < 640; ++x) EXPECT_LT(out.at<uint8_t>(300, x), 155) << x;
    EXPECT_GT(out.at<uint8_t>(300, 630), 200);
    EXPECT_LT(out.at<uint8_t>(300, 645), 60);
    if (m.binarize) {
      cv::Mat band = out(cv::Rect(628, 200, 24, 320));
      EXPECT_EQ(cv::countNonZero((band != 0) & (band != 255)), 0);
    }
  }
}

TEST(UpscaleJBF, CellsOutsideAnInexactGridAndOddGuidesStayNearest) {
  // 1000x700 over 320x180: scale 3, margins 3; rows 540.. and columns 960.. are in no cell.
  cv::Mat alpha(180, 320, CV_8UC1, cv::Scalar(0));
  alpha.colRange(0, 160).setTo(255);
  cv::Mat guide(700, 1000, CV_8UC1, cv::Scalar(0)), out;
  cv::randu(guide, 0, 255);
  vmo::UpscaleJBF<15, 2> up(false, false);
  ASSERT_TRUE(up.Process(alpha, guide, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
  cv::Mat enlarged = nearest(alpha, guide.size());
  EXPECT_TRUE(same(out.rowRange(540, 700), enlarged.rowRange(540, 700)));
  EXPECT_TRUE(same(out.colRange(960, 1000), enlarged.colRange(960, 1000)));
  EXPECT_FALSE(same(out, enlarged));

  // Two- and four-channel guides leave the enlargement.
  for (int ch : {2, 4}) {
    cv::Mat g(720, 1280, CV_8UC(ch), cv::Scalar::all(100));
    ASSERT_TRUE(up.Process(alpha, g, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
    EXPECT_TRUE(same(out, nearest(alpha, g.size())));
  }
  // Three-channel guides are filtered by colour distance; far colours never index past the table.
  cv::Mat colour(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  colour.colRange(0, 637).setTo(cv::Scalar(255, 255, 255));
  ASSERT_TRUE(up.Process(alpha, colour, cv::Mat(180, 320, CV_8UC1, cv::Scalar(255)), out));
  EXPECT_LT(out.at<uint8_t>(300, 639), 60);
  // Inputs outside the limits are refused with out untouched.
  cv::Mat keep(2, 2, CV_8UC1, cv::Scalar(7));
  EXPECT_FALSE(up.Process(alpha, cv::Mat(100, 100, CV_8UC1), cv::Mat(180, 320, CV_8UC1), keep));
  EXPECT_FALSE(up.Process(cv::Mat(), guide, cv::Mat(180, 320, CV_8UC1), keep));
  EXPECT_EQ(keep.at<uint8_t>(0, 0), 7);
}

namespace {

struct Stabiliser {
  static constexpr int N = 20;
  cv::Mat state = vmo::CreateEdgeStabilizerState(N, N);
  cv::Mat prevColor = cv::Mat(N, N, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat curColor = prevColor.clone();
  cv::Mat region = cv::Mat::zeros(N, N, CV_32FC1);
  // Person on the left ten columns; the probed pixel (10, 9) sits on the outline.
  static cv::Mat alpha(bool probeOn) {
    cv::Mat a(N, N, CV_8UC1, cv::Scalar(0));
    a.colRange(0, 9).setTo(255);
    if (probeOn) a.at<uint8_t>(10, 9) = 255;
    return a;
  }
  // One frame: previous alpha with the probe `from`, new decision `to`, colour change `d`.
  uint8_t step(bool from, bool to, int d) {
    curColor = prevColor.clone();
    curColor.at<cv::Vec3b>(10, 9)[0] = uint8_t(100 + d);
    cv::Mat prev = alpha(from), cur = alpha(to);
    vmo::StabilizeEdges(state, prevColor, curColor, prev, region, cur);
    return cur.at<uint8_t>(10, 9);
  }
  int counter() const { return state.at<int8_t>(10, 9); }
};

}  // namespace

TEST(EdgeStabilizer, FlipsAtTheOutlineFollowTheColourRules) {
  struct Case {
    bool from, to;
    int colourChange;
    uint8_t result;
  } cases[] = {
      {false, true, 30, 0},     // new foreground with a small change goes back
      {false, true, 40, 255},   // a change above 39 is real
      {true, false, 30, 0},     // new background needs a change of 24 or less to go back
      {true, false, 20, 255},   // ... and goes back with 20
      {false, false, 0, 0},     // no flip, no change
  };
  for (const Case& c : cases) {
    Stabiliser s;
    EXPECT_EQ(s.step(c.from, c.to, c.colourChange), c.result)
        << c.from << "->" << c.to << " change " << c.colourChange;
  }
}

TEST(EdgeStabilizer, SaturatedCountersConfirmAndStayBounded) {
  Stabiliser s;
  for (int i = 0; i < 12; ++i) s.step(false, false, 0);
  EXPECT_EQ(s.counter(), -5);
  // Ten frames of foreground from -5: the counter reaches 5, after which a new foreground holds.
  for (int i = 0; i < 10; ++i) s.step(true, true, 0);
  EXPECT_EQ(s.counter(), 5);
  EXPECT_EQ(s.step(false, true, 10), 255);
  for (int i = 0; i < 30; ++i) s.step(i % 3 == 0, i % 2 == 0, 5);
  double lo, hi;
  cv::minMaxLoc(s.state, &lo, &hi);
  EXPECT_GE(lo, -5);
  EXPECT_LE(hi, 5);
  // A counter at -5 confirms a new background even with a small colour change.
  Stabiliser b;
  for (int i = 0; i < 6; ++i) b.step(false, false, 0);
  EXPECT_EQ(b.step(true, false, 10), 0);
}

TEST(EdgeStabilizer, FlipsOffTheOutlineOrInARegionAreLeftAlone) {
  Stabiliser s;
  s.region.at<float>(10, 9) = 1.0f;
  EXPECT_EQ(s.step(false, true, 0), 255);
  // A lone flip far from any outline: the band is empty there.
  cv::Mat state = vmo::CreateEdgeStabilizerState(20, 20), colour(20, 20, CV_8UC3, cv::Scalar::all(9));
  cv::Mat prev(20, 20, CV_8UC1, cv::Scalar(255)), cur = prev.clone(), region = cv::Mat::zeros(20, 20, CV_32FC1);
  cur.setTo(0);
  vmo::StabilizeEdges(state, colour, colour, prev, region, cur);
  EXPECT_EQ(cv::countNonZero(cur), 0);
  cv::Mat wrong(10, 10, CV_8UC1);
  EXPECT_THROW(vmo::StabilizeEdges(state, colour, colour, wrong, region, cur), std::invalid_argument);
}
