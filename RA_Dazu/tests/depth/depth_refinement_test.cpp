// Depth refinement: cell selection and its thresholds, hole filling, superpixel votes and the
// vote map, and repeatable parallel passes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "RaggedOutline.h"
#include "SyntheticScene.h"
#include "depth/DepthRefinement.h"

namespace {

const cv::Vec3b kPersonBgr(200, 90, 40);
const cv::Vec3b kWallBgr(128, 128, 128);

cv::Mat Mask(int width, int height) { return cv::Mat(height, width, CV_8UC1, cv::Scalar(0)); }

struct Frame {
  cv::Mat colour, foreground, background;
};

// The scene's person with 3-pixel teeth along its depth outline; colour as rendered.
Frame SceneFrame(int width, int height) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(width, height, 285.0f * width / 320).Render();
  Frame f;
  f.colour = scene.bgr;
  cv::Mat person;
  cv::compare(scene.truth, depth_test::kScenePerson, person, cv::CMP_EQ);
  f.foreground = depth_test::RaggedOutline(person, 3, 6);
  f.background = Mask(width, height);
  return f;
}

std::unique_ptr<DepthRefinement> Ready() {
  auto r = std::make_unique<DepthRefinement>();
  r->Init();
  return r;
}

TEST(DepthRefinement, SelectsRaggedCellsOnTheGrid) {
  const Frame f = SceneFrame(320, 240);
  auto refinement = Ready();
  const int n = refinement->SelectCells(f.foreground);
  ASSERT_EQ(n, refinement->CellCount());
  EXPECT_EQ(n, DepthRefinement::kMaxCells);
  for (int i = 0; i < n; ++i) {
    const cv::Rect r = refinement->Cell(i).rect;
    EXPECT_EQ(r.x % 12, 0);
    EXPECT_EQ(r.y % 12, 0);
    EXPECT_EQ(r.size(), cv::Size(24, 24));
    EXPECT_EQ(r & cv::Rect(0, 0, 320, 240), r);
    const int c = cv::countNonZero(f.foreground(r));
    EXPECT_TRUE(c >= 57 && c <= 460) << c;
    if (i > 0) {
      const cv::Rect p = refinement->Cell(i - 1).rect;
      EXPECT_TRUE(p.y < r.y || (p.y == r.y && p.x < r.x)) << i;
      EXPECT_LE((p & r).area(), 144);
    }
  }
  // The distance map: 0 on the mask, L1 steps outside it, saturating.
  EXPECT_EQ(cv::countNonZero(refinement->DistanceMap()), 320 * 240 - cv::countNonZero(f.foreground));
}

TEST(DepthRefinement, SmoothOrEmptyOutlinesSelectNothing) {
  const cv::Mat colour(120, 160, CV_8UC3, cv::Scalar(kWallBgr[0], kWallBgr[1], kWallBgr[2]));
  cv::Mat rectangle = Mask(160, 120);
  rectangle(cv::Rect(40, 20, 80, 100)).setTo(255);
  const cv::Mat full(120, 160, CV_8UC1, cv::Scalar(255));
  for (const cv::Mat& mask : {rectangle, Mask(160, 120), full}) {
    auto refinement = Ready();
    cv::Mat fg = mask.clone(), bg = Mask(160, 120);
    refinement->RefineMasks(colour, fg, bg);
    EXPECT_FALSE(refinement->Refined());
    EXPECT_EQ(refinement->CellCount(), 0);
    EXPECT_EQ(cv::norm(fg, mask, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(bg), 0);
    refinement->RestoreErodedDepth(fg, bg);
    EXPECT_EQ(cv::norm(fg, mask, cv::NORM_INF), 0);
  }
}

// 24 x 24 masks: the whole image is the one candidate window.
cv::Mat ThinBand(int pixels) {  // two full columns and part of a third: nothing survives erosion
  cv::Mat m = Mask(24, 24);
  m.colRange(11, 13).setTo(255);
  m(cv::Rect(13, 0, 1, pixels - 48)).setTo(255);
  return m;
}
cv::Mat Strips(int pixels) {  // strips at most 4 wide between one-pixel gaps
  cv::Mat m(24, 24, CV_8UC1, cv::Scalar(255));
  for (int x : {4, 9, 14, 19}) m.col(x).setTo(0);
  m(cv::Rect(23, 0, 1, 576 - 96 - pixels)).setTo(0);
  return m;
}
cv::Mat SolidAndLines(bool extra) {  // opened: the 288-pixel block alone
  cv::Mat m = Mask(24, 24);
  m.colRange(12, 24).setTo(255);
  for (int x : {2, 4, 6, 8}) m.col(x).setTo(255);
  if (extra) m.at<uint8_t>(0, 0) = 255;
  return m;
}
cv::Mat EdgeBand(int extraRows) {  // columns 12..23, plus column 11 on the first extraRows rows
  cv::Mat m = Mask(24, 24);
  m.colRange(12, 24).setTo(255);
  if (extraRows > 0) m(cv::Rect(11, 0, 1, extraRows)).setTo(255);
  return m;
}

TEST(DepthRefinement, SelectionThresholds) {
  struct Case {
    const char* what;
    cv::Mat mask;
    int cells;
    int taken;  // pixels of the taken mask after the walk
  };
  const Case cases[] = {
      {"56 foreground pixels are not scored", ThinBand(56), 0, 0},
      {"57 are", ThinBand(57), 1, 576},
      {"460 are", Strips(460), 1, 576},
      {"461 are not", Strips(461), 0, 0},
      {"opening keeps exactly 3/4: rejected", SolidAndLines(false), 0, 576},
      {"opening keeps less than 3/4", SolidAndLines(true), 1, 576},
      {"score 96 is taken (the opening then rejects it)", EdgeBand(0), 0, 576},
      {"score 95 ends the walk", EdgeBand(15), 0, 0},
  };
  auto refinement = Ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refinement->SelectCells(c.mask), c.cells);
    EXPECT_EQ(cv::countNonZero(refinement->TakenMask()), c.taken);
  }
}

TEST(DepthRefinement, WalkSkipsTakenRectanglesAndStopsAtTwenty) {
  const cv::Rect first(0, 0, 24, 24), second(48, 0, 24, 24);
  for (const int overlap : {230, 231}) {
    cv::Mat taken = Mask(96, 48);
    taken(cv::Rect(0, 0, 10, 23)).setTo(255);  // 230 pixels
    if (overlap == 231) taken.at<uint8_t>(23, 0) = 255;
    std::vector<cv::Rect> accepted;
    DepthRefinement::AcceptCandidates({{200, first}, {100, second}}, taken, accepted);
    const std::vector<cv::Rect> expected =
        overlap == 230 ? std::vector<cv::Rect>{first, second} : std::vector<cv::Rect>{second};
    EXPECT_EQ(accepted, expected) << overlap;
  }

  std::vector<DepthRefinement::ScoredCandidate> ranked;
  for (int i = 0; i < 25; ++i) ranked.push_back({300, cv::Rect(24 * (i % 5), 24 * (i / 5), 24, 24)});
  cv::Mat taken = Mask(120, 120);
  std::vector<cv::Rect> accepted;
  EXPECT_EQ(DepthRefinement::AcceptCandidates(ranked, taken, accepted), 20);
  EXPECT_EQ(accepted.back(), ranked[19].rect);
}

TEST(DepthRefinement, VotesMoveTheOutlineToTheColourEdge) {
  // The person's colour reaches column 50; the depth foreground ends at column 47, its last six
  // columns torn into teeth.
  constexpr int kW = 96, kH = 96, kColourEdge = 51, kDepthEdge = 48;
  cv::Mat colour(kH, kW, CV_8UC3, cv::Scalar(kWallBgr[0], kWallBgr[1], kWallBgr[2]));
  colour.colRange(0, kColourEdge).setTo(cv::Scalar(kPersonBgr[0], kPersonBgr[1], kPersonBgr[2]));
  cv::Mat depthMask = Mask(kW, kH);
  depthMask.colRange(0, kDepthEdge).setTo(255);
  cv::Mat fg = depth_test::RaggedOutline(depthMask, 3, 6) & depthMask;
  cv::Mat bg = Mask(kW, kH);

  auto refinement = Ready();
  refinement->RefineMasks(colour, fg, bg);
  ASSERT_TRUE(refinement->Refined());
  ASSERT_GT(refinement->CellCount(), 0);
  // The stage erodes the foreground between the two passes.
  cv::erode(fg, fg, cv::Mat::ones(3, 3, CV_8U));
  refinement->RestoreErodedDepth(fg, bg);

  for (int i = 0; i < refinement->CellCount(); ++i) {
    const cv::Rect r = refinement->Cell(i).rect;
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = std::max(r.x, 4); x < r.x + r.width; ++x) {
        ASSERT_EQ(fg.at<uint8_t>(y, x), x < kColourEdge ? 255 : 0) << y << "," << x;
      }
    }
  }
  EXPECT_EQ(cv::countNonZero(bg), 0);
}

// A portrait frame's colour is a view into a wider canvas: the refinement reads it by its own
// row pitch and refines exactly as from a packed copy.
TEST(DepthRefinement, ColourViewInAWiderCanvasRefinesAsItsCopy) {
  constexpr int kW = 96, kH = 96;
  cv::Mat canvas(kH, kW + 40, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::Mat view = canvas.colRange(0, kW);
  view.setTo(cv::Scalar(kWallBgr[0], kWallBgr[1], kWallBgr[2]));
  view.colRange(0, 51).setTo(cv::Scalar(kPersonBgr[0], kPersonBgr[1], kPersonBgr[2]));
  ASSERT_FALSE(view.isContinuous());
  cv::Mat person = Mask(kW, kH);
  person.colRange(0, 48).setTo(255);
  const cv::Mat ragged = depth_test::RaggedOutline(person, 3, 6) & person;
  // Holes the fill closes by colour similarity, which reads rows above and below.
  cv::Mat holed = ragged.clone();
  holed(cv::Rect(20, 70, 2, 10)).setTo(0);

  cv::Mat fgView = holed.clone(), bgView = Mask(kW, kH), fgCopy = holed.clone(), bgCopy = Mask(kW, kH);
  auto fromView = Ready(), fromCopy = Ready();
  fromView->RefineMasks(view, fgView, bgView);
  fromCopy->RefineMasks(view.clone(), fgCopy, bgCopy);
  ASSERT_TRUE(fromCopy->Refined());
  EXPECT_TRUE(fromView->Refined());
  EXPECT_EQ(cv::countNonZero(fgView != fgCopy), 0);
  EXPECT_EQ(cv::countNonZero(bgView != bgCopy), 0);
  EXPECT_EQ(cv::countNonZero(fgCopy(cv::Rect(20, 70, 2, 10))), 20);  // the hole was filled
}

TEST(DepthRefinement, VoteThresholdsOfTheTwoPasses) {
  struct Case {
    float vote;
    uint8_t fgIn, bgIn;
    float fgAbove, bgBelow;
    uint8_t fgOut, bgOut;
  };
  const Case cases[] = {
      {1.0f, 0, 0, 1.0f, -1.0f, 0, 0},       {1.01f, 0, 0, 1.0f, -1.0f, 255, 0},
      {-1.0f, 0, 0, 1.0f, -1.0f, 0, 0},      {-1.01f, 0, 0, 1.0f, -1.0f, 0, 255},
      {1.5f, 0, 0, 1.5f, -1.2f, 0, 0},       {-1.2f, 0, 0, 1.5f, -1.2f, 0, 0},
      {-1.21f, 255, 0, 1.5f, -1.2f, 0, 255},  // voted background: leaves the foreground
      {2.0f, 0, 255, 1.5f, -1.2f, 0, 255},    // voted foreground on definite background
      {0.0f, 255, 1, 1.0f, -1.0f, 0, 1},      // any non-zero value is a member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vote);
    const cv::Mat votes(1, 1, CV_32F, cv::Scalar(c.vote));
    cv::Mat fg(1, 1, CV_8U, cv::Scalar(c.fgIn)), bg(1, 1, CV_8U, cv::Scalar(c.bgIn));
    DepthRefinement::ApplyVotes(votes, c.bgBelow, c.fgAbove, fg, bg);
    EXPECT_EQ(fg.at<uint8_t>(0), c.fgOut);
    EXPECT_EQ(bg.at<uint8_t>(0), c.bgOut);
  }

  const float in[] = {0.45f, 0.46f, -0.8f, -0.81f, 1.0f, 0.0f, 3.0f};
  const float out[] = {0.0f, 46.0f, 0.0f, -81.0f, 100.0f, 0.0f, 300.0f};
  cv::Mat votes(1, 7, CV_32F);
  for (int i = 0; i < 7; ++i) votes.at<float>(i) = in[i];
  DepthRefinement::ScaleVotes(votes);
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(votes.at<float>(i), out[i]) << in[i];
}

TEST(DepthRefinement, FillsNarrowUniformHolesAwayFromTheEdge) {
  // Ragged teeth on the upper rows select cells; the holes lie in the smooth lower part.
  constexpr int kW = 96, kH = 96;
  const cv::Mat colour(kH, kW, CV_8UC3, cv::Scalar(kPersonBgr[0], kPersonBgr[1], kPersonBgr[2]));
  cv::Mat person = Mask(kW, kH);
  person.colRange(0, 48).setTo(255);
  cv::Mat fg = depth_test::RaggedOutline(person, 3, 6);
  fg.rowRange(24, kH).setTo(0);
  fg(cv::Rect(0, 24, 48, kH - 24)).setTo(255);
  const cv::Rect hole(20, 70, 2, 10), edgeHole(2, 70, 2, 10), backgroundHole(30, 76, 2, 8), wide(8, 82, 6, 6);
  for (const cv::Rect& r : {hole, edgeHole, backgroundHole, wide}) fg(r).setTo(0);
  cv::Mat bg = Mask(kW, kH);
  bg(backgroundHole).setTo(255);

  auto refinement = Ready();
  refinement->RefineMasks(colour, fg, bg);
  ASSERT_TRUE(refinement->Refined());
  for (int i = 0; i < refinement->CellCount(); ++i)
    for (const cv::Rect& r : {hole, edgeHole, backgroundHole, wide}) ASSERT_TRUE((refinement->Cell(i).rect & r).empty());
  EXPECT_EQ(cv::countNonZero(fg(hole)), hole.area());
  EXPECT_EQ(cv::countNonZero(fg(edgeHole)), 0);  // within 4 pixels of the image edge
  EXPECT_EQ(cv::countNonZero(fg(backgroundHole)), 0);
  EXPECT_EQ(cv::countNonZero(fg(wide)), 0);  // six wide: survives the opening

  // Promotion of uniform boundary pixels stops 4 pixels short of the image edge.
  int edgeRing = 0;
  for (int i = 0; i < refinement->CellCount(); ++i) {
    const SuperpixelsCell& cell = refinement->Cell(i);
    for (int cy = 0; cy < 24; ++cy) {
      for (int cx = 0; cx < 24; ++cx) {
        const int y = cell.rect.y + cy, x = cell.rect.x + cx;
        const float prior = cell.prior.at<float>(cy, cx);
        const bool inside = y >= 4 && x >= 4 && y < kH - 4 && x < kW - 4;
        if (prior == 0.5f && cell.confidence.at<float>(cy, cx) > 0.8f) {
          ASSERT_FALSE(inside) << y << "," << x;
          ++edgeRing;
        }
      }
    }
  }
  EXPECT_GT(edgeRing, 0);
}

TEST(DepthRefinement, RefusesMismatchedPlanes) {
  DepthRefinement refinement;
  const cv::Mat colour(48, 64, CV_8UC3, cv::Scalar::all(0));
  cv::Mat fg = Mask(64, 48), bg = Mask(64, 48), small = Mask(60, 48);
  EXPECT_THROW(refinement.RefineMasks(colour, fg, bg), std::logic_error);  // before Init
  refinement.Init();
  EXPECT_THROW(refinement.RefineMasks(colour, small, bg), std::invalid_argument);
  EXPECT_THROW(refinement.RefineMasks(colour, fg, small), std::invalid_argument);
  cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(0));
  EXPECT_THROW(refinement.RefineMasks(grey, fg, bg), std::invalid_argument);
}

// Two frames of the scene through both passes: the parallel cell, fill and scaling passes give
// the same masks and node weights every time; a new width on the same object reads only its own
// planes and matches a fresh object.
struct Result {
  cv::Mat fg, bg, votes;
  bool refined;
};
Result RunBothPasses(DepthRefinement& refinement, const Frame& f) {
  Result r{f.foreground.clone(), f.background.clone(), cv::Mat(), false};
  refinement.RefineMasks(f.colour, r.fg, r.bg);
  cv::erode(r.fg, r.fg, cv::Mat::ones(3, 3, CV_8U));
  refinement.RestoreErodedDepth(r.fg, r.bg);
  r.refined = refinement.Refined();
  r.votes = refinement.VoteMap().clone();
  return r;
}
void ExpectSame(const Result& a, const Result& b) {
  ASSERT_TRUE(a.refined && b.refined);
  EXPECT_EQ(cv::norm(a.fg, b.fg, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a.bg, b.bg, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a.votes, b.votes, cv::NORM_INF), 0);
}

TEST(DepthRefinementConcurrent, SceneFramesRepeatExactlyAtAnyWidth) {
  const Frame big = SceneFrame(320, 240), narrow = SceneFrame(200, 150);
  auto refinement = Ready();
  const Result first = RunBothPasses(*refinement, big);
  EXPECT_EQ(refinement->CellCount(), 20);
  ExpectSame(first, RunBothPasses(*refinement, big));

  // Node weights: 0, above 45 or below -80, and some of each sign.
  int positive = 0, negative = 0;
  for (int i = 0; i < first.votes.rows * first.votes.cols; ++i) {
    const float v = first.votes.at<float>(i);
    ASSERT_TRUE(v == 0.0f || v > 45.0f || v < -80.0f) << v;
    positive += v > 0;
    negative += v < 0;
  }
  EXPECT_GT(positive, 0);

  const Result second = RunBothPasses(*refinement, narrow);
  auto fresh = Ready();
  ExpectSame(second, RunBothPasses(*fresh, narrow));
  EXPECT_EQ(second.votes.size(), cv::Size(200, 150));
}

}  // namespace
