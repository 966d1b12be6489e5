// CornerDetectorNode: segment pairing and corner geometry, corner tracking over frames, the search
// region, wedge painting and the frame-counter wrap.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <tuple>

#include "ModuleScene.h"
#include "modules/CornerDetectorNode.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

// Many expected values below derive from these settings: gamma is what a painted pixel loses,
// fg_threshold the evidence that drops a pair of lines, and min_roi_size the smallest region width
// that is searched.
ParamMap EngineParams() {
  return {{"gamma", "3000"},         {"min_roi_size", "30"}, {"corner_angle_from", "80"},
          {"corner_angle_to", "100"}, {"fg_threshold", "50.0"}, {"min_line_length", "10"}};
}

// An integer direction of about 40 pixels whose truncated fastAtan2 angle is `degrees`.
cv::Point DirectionAt(int degrees) {
  // Aims at the middle of the degree, so small errors do not cross into the next one after
  // truncation. Rounding the end to whole pixels can turn a 40 pixel vector by about 0.7 degrees,
  // so longer ones are tried until the angle fits.
  for (int len = 40; len < 400; ++len) {
    const double r = degrees * CV_PI / 180.0 + 0.5 * CV_PI / 180.0;
    const cv::Point d(cvRound(len * std::cos(r)), cvRound(len * std::sin(r)));
    if (static_cast<int>(cv::fastAtan2(static_cast<float>(d.y), static_cast<float>(d.x))) == degrees) return d;
  }
  throw std::logic_error("no direction");
}

cv::Mat Evidence(cv::Size size, float value) { return cv::Mat(size, CV_32F, cv::Scalar(value)); }

// The angle between the segments must lie strictly between 80 and 100 degrees: 81 and 99 pair, 80
// and 100 do not. The pair 8 / 98 differs by 90 and still fails because neither segment is close
// enough to an axis; 8 / 90 passes thanks to the vertical one, in either order.
TEST(CornerGeometry, PairsOnlyWithinTheAngleRangeAndWithAnAxisAlignedSegment) {
  CornerDetectorNode node(EngineParams());
  const cv::Mat e = Evidence({200, 200}, -10.0f);
  struct Case {
    int angleA, angleB;
    bool paired;
  } cases[] = {{0, 80, false}, {0, 81, true}, {0, 99, true}, {0, 100, false},
               {8, 90, true},  {8, 98, false}, {90, 8, true}};
  for (const Case& c : cases) {
    const cv::Point v(100, 100), da = DirectionAt(c.angleA), db = DirectionAt(c.angleB);
    const std::vector<Segment> segs{{v.x, v.y, v.x + da.x, v.y + da.y}, {v.x, v.y, v.x + db.x, v.y + db.y}};
    std::vector<Corner> out;
    node.CornersFromLines(e, segs, out);
    EXPECT_EQ(!out.empty(), c.paired) << c.angleA << " / " << c.angleB;
  }
}

TEST(CornerGeometry, CornersOfOnePair) {
  struct Case {
    Segment a, b;
    size_t corners;
  } cases[] = {
      {{26, 20, 66, 20}, {20, 26, 20, 66}, 1},  // L: both end 6 pixels from the intersection
      {{27, 20, 66, 20}, {20, 27, 20, 66}, 0},  // 7 pixels
      {{0, 20, 40, 20}, {20, 0, 20, 40}, 4},    // crossing
      {{0, 20, 40, 20}, {20, 22, 20, 60}, 2},   // T: B ends on A
      {{20, 22, 20, 60}, {0, 20, 40, 20}, 2},   // T: A ends on B
      {{0, 20, 40, 20}, {0, 30, 40, 30}, 0},    // parallel
  };
  // The number of corners follows from how far the segments reach past their intersection: a
  // crossing has arms on all four sides, a T on two, an L on one.
  for (const Case& c : cases) EXPECT_EQ(CornerDetectorNode::CornersFromLinePair(c.a, c.b).size(), c.corners);
  const auto l = CornerDetectorNode::CornersFromLinePair(cases[0].a, cases[0].b);
  // The vertex is the computed intersection (20, 20), which neither segment reaches since both
  // start 6 pixels away. The arms end at the far ends of the segments.
  EXPECT_NEAR(l[0].p0.x, 20.0f, 1e-4);
  EXPECT_EQ(l[0].p1, cv::Point2f(66, 20));
  EXPECT_EQ(l[0].p2, cv::Point2f(20, 66));
  EXPECT_EQ(l[0].quadrant, 0);
}

TEST(CornerGeometry, StrongEvidenceNearTheVertexDropsThePair) {
  CornerDetectorNode node(EngineParams());
  // Both limits are inclusive: evidence of exactly 50 at a distance of 5 pixels drops the pair,
  // while 49.9 or a distance of 6 does not.
  for (auto [dx, value, kept] : {std::tuple{5, 50.0f, false}, {6, 50.0f, true}, {5, 49.9f, true}}) {
    cv::Mat e = Evidence({100, 100}, -10.0f);
    e.at<float>(20, 20 + dx) = value;
    auto pair = CornerDetectorNode::CornersFromLinePair({0, 20, 60, 20}, {20, 0, 20, 60});
    ASSERT_EQ(pair.size(), 4u);
    // ValidateCorners edits the list it is given and reports whether anything remains. Strong
    // evidence at the vertex removes all four corners of the crossing together.
    EXPECT_EQ(node.ValidateCorners(pair, e), kept) << dx << " " << value;
    EXPECT_EQ(pair.size(), kept ? 4u : 0u);
  }
}

TEST(CornerGeometry, TrimArmsShortensAndPutsTheFlatterArmFirst) {
  Corner c({0, 0}, {0, 20}, {12, 0});
  // The arms are shortened by 3 pixels but not below 10: 20 becomes 17, whereas 12 would become 9
  // and stops at 10.
  c.TrimArms(10.0f, 3.0f);
  EXPECT_NEAR(c.p1.x, 10.0f, 1e-4);  // 12 -> 10, and now first: nearer horizontal
  EXPECT_NEAR(c.p1.y, 0.0f, 1e-4);
  EXPECT_NEAR(c.p2.y, 17.0f, 1e-4);  // 20 -> 17
  EXPECT_EQ(c.quadrant, 0);
}

TEST(CornerGeometry, ArmPassesOnlyWithMoreThanSixtyPercentLowPixels) {
  CornerDetectorNode node(EngineParams());
  // After trimming by 3 the first arm covers 100 pixels (x 10..109 on row 10).
  for (auto [low, kept] : {std::pair{60, false}, {61, true}}) {
    cv::Mat e = Evidence({130, 130}, 5.0f);
    e(cv::Rect(10, 10, low, 1)).setTo(0.0f);
    // The second arm lies wholly on low evidence, so the first arm alone decides the outcome.
    e(cv::Rect(10, 10, 1, 120)).setTo(0.0f);
    std::vector<Corner> cands{Corner({10, 10}, {112, 10}, {10, 50})};
    EXPECT_EQ(node.ValidateCorners(cands, e), kept) << low;
  }
}

TEST(CornerGeometry, ShortArmsAreRejected) {
  CornerDetectorNode node(EngineParams());
  const cv::Mat e = Evidence({100, 100}, 0.0f);
  struct Case {
    cv::Point2f p1, p2;
    bool kept;
  } cases[] = {{{19.9f, 10}, {10, 40}, false}, {{20, 10}, {10, 25}, true}, {{20, 10}, {10, 24.9f}, false}};
  // Arms of 9.9 and 30 pixels fail, 10 and 15 pass, 10 and 14.9 fail. So 10 pixels suffice for one
  // arm only if the other has at least 15.
  for (const Case& c : cases) {
    std::vector<Corner> cands{Corner({10, 10}, c.p1, c.p2)};
    EXPECT_EQ(node.ValidateCorners(cands, e), c.kept);
  }
}

std::unique_ptr<vmo::Frame> Scene(cv::Size size = {160, 120}) {
  module_test::SceneOptions o;
  o.size = size;
  return module_test::MakeModuleScene(o);
}

TEST(CornerGeometry, ContourEdgeNearTheLeftBorderIsNoLine) {
  for (auto [left, found] : {std::pair{6, false}, {7, true}}) {
    auto frame = Scene();
    CornerDetectorNode node(EngineParams());
    // FindContourLines is called directly here, without the frame entry that would otherwise
    // prepare the mask, so the test provides one of the picture's size.
    node.paintMask = cv::Mat(frame->colorWork.Mat().size(), CV_8U);
    cv::Mat& e = frame->floatWorkA.Mat();
    e.setTo(-1.0f);
    e(cv::Rect(left, 20, 60, 60)).setTo(0.0f);
    std::vector<Segment> segs;
    node.FindContourLines(*frame, cv::Rect(0, 0, 150, 110), segs);
    bool leftEdge = false;
    // A segment whose two ends both have x equal to `left` is the rectangle's left side; the other
    // sides may be reported in either case.
    for (const Segment& s : segs) leftEdge |= s[0] == left && s[2] == left;
    EXPECT_EQ(leftEdge, found) << left;
  }
}

cv::Mat Texture(cv::Size size, uint64_t seed) {
  cv::Mat img(size, CV_8UC3);
  cv::RNG rng(seed);
  // Values stay below 150, which leaves room for the +60 that a later test adds to a pixel without
  // saturating at 255. The fixed seed makes the texture repeatable.
  rng.fill(img, cv::RNG::UNIFORM, 20, 150);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
  return img;
}

Corner NewCorner(cv::Point2f p0, int width, int stamp) {
  Corner c(p0, p0 + cv::Point2f(30, 0), p0 + cv::Point2f(0, 30));
  // Builds the key from the 3 x 3 pixel cell of the vertex. At width 100, (30.2, 30.9) and (32.8,
  // 32.1) both fall in cell (10, 10) and get 3 x (10 + 100 x 10) = 3030.
  c.cellKey = 3 * (static_cast<int>(p0.x / 3.0f) + width * static_cast<int>(p0.y / 3.0f));
  c.stamp = stamp;
  return c;
}

// One detection frame of the tracker with the given new corners.
void DetectionFrame(CornerDetectorNode& node, int frame, std::vector<Corner> found, const cv::Mat& image) {
  // Sets the counter by hand, which lets a test skip a frame number. The corners are stamped with
  // the same number and sorted before the tracker sees them, and the region spans the whole image
  // so that no tracked corner is left out.
  node.frameCounter = frame;
  for (Corner& c : found) c.stamp = frame;
  std::sort(found.begin(), found.end());
  node.TrackNewCorners(found, node.TrackedInRegion({0, 0, image.cols, image.rows}), image);
}

TEST(CornerTracking, CandidatesArePromotedOnTheThirdConsecutiveDetection) {
  const cv::Mat img = Texture({100, 100}, 3);
  // Positions in one 3 x 3 cell count as one corner.
  const Corner a = NewCorner({30.2f, 30.9f}, 100, 0), b = NewCorner({32.8f, 32.1f}, 100, 0);
  ASSERT_EQ(a.cellKey, b.cellKey);
  {
    CornerDetectorNode node(EngineParams());
    // A starting value other than 0 makes the reset on promotion visible below.
    node.stateCounter = 5;
    DetectionFrame(node, 10, {a}, img);
    DetectionFrame(node, 11, {b}, img);
    EXPECT_TRUE(node.tracked.empty());
    DetectionFrame(node, 12, {a}, img);
    ASSERT_EQ(node.tracked.size(), 1u);
    EXPECT_EQ(node.tracked[0].p0, a.p0);  // the points of the detection that made it a candidate
    EXPECT_FALSE(node.tracked[0].templ.empty());
    EXPECT_TRUE(node.candidates.empty());
    EXPECT_EQ(node.stateCounter, 0);
  }
  {
    CornerDetectorNode node(EngineParams());
    DetectionFrame(node, 10, {a}, img);
    DetectionFrame(node, 11, {a}, img);
    // A detection frame without the corner discards the candidate, although two sightings had
    // already been counted.
    DetectionFrame(node, 12, {}, img);
    EXPECT_TRUE(node.candidates.empty());
    EXPECT_TRUE(node.tracked.empty());
  }
  {
    CornerDetectorNode node(EngineParams());
    DetectionFrame(node, 10, {a}, img);
    DetectionFrame(node, 11, {a}, img);
    // Consecutive means consecutive frame numbers: jumping from 11 to 13 breaks the series. The
    // sighting on frame 13 does not start a new candidate either, as the empty list below shows.
    DetectionFrame(node, 13, {a}, img);  // frame 12 rested
    EXPECT_TRUE(node.candidates.empty());
    EXPECT_TRUE(node.tracked.empty());
  }
}

TEST(CornerTracking, TrackedCornerScoringBelowThresholdTakesTheNewDetection) {
  const cv::Mat img = Texture({100, 100}, 4);
  const cv::Mat other = Texture({100, 100}, 5);
  // Blend towards another texture until the patch correlates just below 0.85.
  for (auto [targetLow, targetHigh, replaced] : {std::tuple{0.83, 0.85, true}, {0.85, 0.87, false}}) {
    CornerDetectorNode node(EngineParams());
    Corner t = NewCorner({40, 40}, 100, 1);
    t.CaptureTemplate(img);
    node.tracked.push_back(t);
    cv::Mat now;
    double score = 0;
    // The score falls in small steps as the other texture is blended in, so stopping at the first
    // value below targetHigh lands inside the narrow target range. The two asserts after the loop
    // confirm it.
    for (double k = 0.0; k <= 1.0; k += 0.002) {
      cv::addWeighted(img, 1.0 - k, other, k, 0.0, now);
      score = node.tracked[0].MatchScore(now);
      if (score < targetHigh) break;
    }
    ASSERT_GE(score, targetLow);
    ASSERT_LT(score, targetHigh);
    // (40, 40) and (41, 41) share cell (13, 13), so the new corner matches the tracked one. Its
    // first arm is 40 pixels long against 30, which shows whether a kept corner still takes over
    // the longer arm.
    Corner d = NewCorner({41, 41}, 100, 0);
    d.p1 = d.p0 + cv::Point2f(40, 0);
    DetectionFrame(node, 20, {d}, now);
    ASSERT_EQ(node.tracked.size(), 1u);
    EXPECT_EQ(node.tracked[0].stamp, 20);
    EXPECT_EQ(node.tracked[0].p0 == d.p0, replaced) << score;
    EXPECT_EQ(node.tracked[0].p1, d.p1);  // replaced, or its first arm lengthened
    // A replaced corner captures its template from the current image and so matches it almost
    // perfectly; a kept one retains the old template and its lower score.
    EXPECT_EQ(node.tracked[0].MatchScore(now) > 0.999, replaced);
    EXPECT_EQ(node.stateCounter, -12);  // every new corner matched a tracked one
  }
}

TEST(CornerTracking, RematchCutsTheArmToTheMatchingPartOfItsProfile) {
  cv::Mat img = Texture({100, 100}, 6);
  CornerDetectorNode node(EngineParams());
  Corner t(cv::Point2f(20, 40), cv::Point2f(49, 40), cv::Point2f(20, 80));
  t.CaptureTemplate(img);
  // The arm from x 20 to 49 covers 30 pixels with 5 samples each.
  ASSERT_EQ(t.arm1.indices.cols, 150);
  node.tracked.push_back(t);
  // The change must come after CaptureTemplate, otherwise the stored profile would already contain
  // it. Pixel 6 begins at sample 30, so the first 30 of 150 samples still match.
  img.at<cv::Vec3b>(40, 26) += cv::Vec3b(60, 60, 60);  // sample 30: pixel 6 of the arm, on the arm
  node.frameCounter = 7;
  std::vector<Corner> out;
  node.RematchTracked({0}, img, out);
  ASSERT_EQ(out.size(), 1u);
  // The matching share is 30 / 150 = 0.2, which cuts the 29 pixel arm to 5.8 and puts its end at x
  // 25.8.
  EXPECT_NEAR(out[0].p1.x, 20.0f + 0.2f * 29.0f, 1e-4);
  EXPECT_EQ(out[0].p2, t.p2);
  // The returned copy carries stamp -1, while the tracked entry itself is marked as seen on the
  // current frame 7.
  EXPECT_EQ(out[0].stamp, -1);
  EXPECT_EQ(node.tracked[0].stamp, 7);
}

TEST(CornerTracking, FlatPatchesCompareByDifference) {
  const cv::Mat flat(40, 40, CV_8UC3, cv::Scalar(100, 100, 100));
  Corner c({20, 20}, {35, 20}, {20, 35});
  c.CaptureTemplate(flat);
  // A flat patch has no variance, which leaves a normalised correlation undefined, so the score
  // falls back to the grey difference. Against 151 it is 1 - 51 / 255 = 0.8.
  EXPECT_DOUBLE_EQ(c.MatchScore(flat), 1.0);
  const cv::Mat brighter(40, 40, CV_8UC3, cv::Scalar(151, 151, 151));
  EXPECT_NEAR(c.MatchScore(brighter), 0.8, 1e-9);
  // A patch at the picture's corner is smaller and stays inside.
  Corner edge({1, 1}, {15, 1}, {1, 15});
  edge.CaptureTemplate(flat);
  // Around (1, 1) the patch is cut off at the picture's border and spans columns and rows 0 to 8,
  // giving 81 indices.
  EXPECT_EQ(edge.templateIndices.cols, 9 * 9);
}

TEST(CornerTracking, PruningBoundsTheTrackedList) {
  CornerDetectorNode node(EngineParams());
  node.frameCounter = 2000;
  // Even entries get stamp 1500, which is exactly 500 frames old and stays; odd ones get 1499 and
  // go. Of indices 0 to 300, 151 are even.
  for (int i = 0; i < 301; ++i) node.tracked.push_back(NewCorner({1, 1}, 10, i % 2 ? 1499 : 1500));
  node.candidates.push_back(Corner());
  node.PruneTracked();
  EXPECT_EQ(node.tracked.size(), 151u);  // last seen more than 500 frames ago
  // These 1001 corners were seen one frame ago, so age removes none of them. The list is then
  // dropped as a whole, together with the candidates and the state counter.
  node.tracked.assign(1001, NewCorner({1, 1}, 10, 1999));
  node.stateCounter = 7;
  node.PruneTracked();
  EXPECT_TRUE(node.tracked.empty());
  EXPECT_TRUE(node.candidates.empty());
  EXPECT_EQ(node.stateCounter, 0);
}

vmo::HetMem Weights(cv::Size size, float value = 0.0f) {
  vmo::HetMem w(size.width, size.height, vmo::HetMem::FMT_32FC1);
  w.Mat().setTo(cv::Scalar(value));
  return w;
}

TEST(CornerDetectorNodeTest, MissingParameterFailsConstruction) {
  ParamMap p = EngineParams();
  p.erase("fg_threshold");
  EXPECT_THROW(CornerDetectorNode{p}, std::out_of_range);
  EXPECT_EQ(CornerDetectorNode(EngineParams()).name, "CornerDetectorNode");
}

TEST(CornerDetectorNodeTest, NoHeadOrSmallRegionLeavesWeightsUnchanged) {
  auto frame = Scene();
  CornerDetectorNode node(EngineParams());
  vmo::HetMem w = Weights(frame->colorWork.Mat().size());
  (*frame->users)[0].head.valid = false;
  // Starts from a nonzero counter so that the reset is visible; a frame that cannot be searched
  // ends the current series of detections.
  node.stateCounter = 4;
  node.AddNodeWeightsSimple(*frame, w);
  EXPECT_EQ(cv::countNonZero(w.Mat()), 0);
  EXPECT_EQ(node.stateCounter, 0);
  // A user box entirely outside the picture.
  vmo::userInfo& u = (*frame->users)[0];
  // The head is made valid again so that the body box outside the 160 pixel wide picture is the
  // sole reason to stop.
  u.head.valid = true;
  u.body.left = 500;
  u.body.right = 600;
  node.stateCounter = 4;
  node.AddNodeWeightsSimple(*frame, w);
  EXPECT_EQ(cv::countNonZero(w.Mat()), 0);
  EXPECT_EQ(node.stateCounter, 0);
}

// A user whose box is `width` wide, with a head box and a tall enough region.
void SetUser(vmo::Frame& frame, int left, int width) {
  vmo::userInfo& u = (*frame.users)[0];
  u.body.left = left;
  u.body.right = left + width;
  u.body.top = 10;
  u.head.box = {};
  u.head.valid = true;
  u.head.box.top = 10;
  u.head.box.bottom = 70;
  u.head.box.left = left + 5;
  u.head.box.right = left + 45;
  frame.floatWorkA.Mat().setTo(0.0f);
}

TEST(CornerDetectorNodeTest, SearchRegionSizeAndMargins) {
  auto frame = Scene();
  // The user's width is checked against min_roi_size 30 before the margins are added: 29 resets
  // the counter to 0, while 30 searches and counts from 3 to 4.
  for (auto [width, runs] : {std::pair{29, false}, {30, true}}) {
    CornerDetectorNode node(EngineParams());
    node.paintMask = node.bandMask = node.grey = cv::Mat(frame->colorWork.Mat().size(), CV_8U);
    node.stateCounter = 3;
    SetUser(*frame, 40, width);
    cv::Rect region;
    std::vector<Corner> out;
    node.DetectCorners(*frame, region, out);
    EXPECT_EQ(node.stateCounter, runs ? 4 : 0) << width;
    EXPECT_EQ(region.empty(), !runs) << width;
  }
  struct Case {
    int previousWidth, width, margin;
  } cases[] = {{0, 40, 5}, {40, 40, 5}, {30, 40, 5}, {52, 40, 6}, {61, 40, 5}};
  for (const Case& c : cases) {
    CornerDetectorNode node(EngineParams());
    node.paintMask = node.bandMask = node.grey = cv::Mat(frame->colorWork.Mat().size(), CV_8U);
    SetUser(*frame, 40, c.width);
    node.previousRegion = cv::Rect(0, 0, c.previousWidth, c.previousWidth ? 60 : 0);
    cv::Rect region;
    std::vector<Corner> out;
    node.stateCounter = -5;  // rest: only the region is found
    node.DetectCorners(*frame, region, out);
    EXPECT_EQ(region.x, 40 - c.margin) << c.previousWidth;
    EXPECT_EQ(region.width, c.width + 2 * c.margin) << c.previousWidth;
  }
}

TEST(CornerDetectorNodeTest, WedgesLowerOpenPixelsOnceAndOnlyInsideTheRegion) {
  auto frame = Scene({80, 80});
  cv::Mat& labels = frame->maskWork.Mat();
  labels.setTo(0);
  labels.at<uint8_t>(15, 15) = 1;
  labels.at<uint8_t>(16, 16) = 3;
  CornerDetectorNode node(EngineParams());
  node.paintMask = cv::Mat(labels.size(), CV_8U, cv::Scalar(0));
  vmo::HetMem w = Weights(labels.size(), 10.0f);
  const Corner c({10, 10}, {40, 10}, {10, 40});
  // The same corner is passed twice, so the second wedge covers pixels already marked in
  // paintMask; their weight must still drop by gamma just once.
  node.PaintCorners(*frame, cv::Rect(0, 0, 30, 80), {c, c}, w);
  const cv::Mat& m = w.Mat();
  EXPECT_FLOAT_EQ(m.at<float>(14, 14), 10.0f - 3000.0f);  // under both wedges: once
  EXPECT_FLOAT_EQ(m.at<float>(15, 15), 10.0f);            // definite background keeps its weight
  EXPECT_FLOAT_EQ(m.at<float>(16, 16), 10.0f);            // definite foreground likewise
  EXPECT_FLOAT_EQ(m.at<float>(11, 11), 10.0f);            // the disk around the vertex
  // at() takes row first, so this is column 34, while the region ends at column 29. The mask is
  // painted there, but the weight stays.
  EXPECT_FLOAT_EQ(m.at<float>(12, 34), 10.0f);            // painted, but outside the region
  EXPECT_EQ(node.paintMask.at<uint8_t>(12, 34), 255);
  EXPECT_FLOAT_EQ(m.at<float>(30, 30), 10.0f);            // beyond the far cut of the wedge
}

TEST(CornerDetectorNodeTest, WrapKeepsRecentlySeenCornersWithStampOne) {
  auto frame = Scene();
  frame->users->clear();
  CornerDetectorNode node(EngineParams());
  vmo::HetMem w = Weights(frame->colorWork.Mat().size());
  // Without this first call the new frame size would make the node start afresh and discard the
  // state set by hand below.
  node.AddNodeWeightsSimple(*frame, w);  // settles the frame size
  node.frameCounter = 50000;
  node.stateCounter = -7;
  // The limit is an age of 35000 frames: stamp 15001 is 34999 old and stays, 15000 is exactly
  // 35000 old and goes.
  node.tracked = {NewCorner({1, 1}, 160, 15001), NewCorner({2, 2}, 160, 15000), NewCorner({3, 3}, 160, 49999)};
  node.candidates = {NewCorner({4, 4}, 160, 49999)};
  node.AddNodeWeightsSimple(*frame, w);
  ASSERT_EQ(node.tracked.size(), 2u);
  EXPECT_EQ(node.tracked[0].p0, cv::Point2f(1, 1));
  // Survivors are stamped with the restarted counter's value 1; a stamp such as 49999 would lie
  // far ahead of it and spoil later age checks.
  EXPECT_EQ(node.tracked[0].stamp, 1);
  EXPECT_EQ(node.tracked[1].stamp, 1);
  EXPECT_TRUE(node.candidates.empty());
  EXPECT_EQ(node.frameCounter, 1);
  EXPECT_EQ(node.stateCounter, 0);
}

TEST(CornerDetectorNodeTest, MaskedPixelsGiveNoSegments) {
  auto frame = Scene();
  CornerDetectorNode node(EngineParams());
  const cv::Size size = frame->colorWork.Mat().size();
  // Creating the three images separately gives each its own pixels. Assigning one sized cv::Mat to
  // all would make them share a buffer, and their contents matter here.
  node.paintMask = node.bandMask = node.grey = cv::Mat();
  node.paintMask.create(size, CV_8U);
  node.bandMask.create(size, CV_8U);
  node.grey.create(size, CV_8U);
  cv::Mat& picture = frame->colorWork.Mat();
  picture.setTo(cv::Scalar(200, 200, 200));
  cv::rectangle(picture, cv::Rect(30, 30, 80, 60), cv::Scalar(40, 40, 40), cv::FILLED);
  std::vector<Segment> segs;
  frame->floatWorkA.Mat().setTo(0.0f);  // no evidence: everything in the band
  EXPECT_TRUE(node.FindLineSegments(*frame, cv::Rect(5, 5, 150, 110), segs));
  frame->floatWorkA.Mat().setTo(-5.0f);  // evidence everywhere: empty band
  // The picture is the same as in the call above, so the empty band alone accounts for the missing
  // segments.
  EXPECT_FALSE(node.FindLineSegments(*frame, cv::Rect(5, 5, 150, 110), segs));
}

// A door-frame corner behind the user: detected, promoted, then painted on the frames after.
TEST(CornerDetectorNodeTest, DoorFrameCornerIsFollowedAndPainted) {
  const cv::Size size(160, 120);
  CornerDetectorNode node(EngineParams());
  for (cv::Size s : {size, cv::Size(120, 90), size}) {  // a size change mid-run starts afresh
    auto frame = Scene(s);
    cv::Mat& picture = frame->colorWork.Mat();
    picture.setTo(cv::Scalar(190, 190, 190));
    // In the 120 x 90 picture the rectangle runs past the right and lower borders and is clipped,
    // but its upper left corner at (72, 14) stays visible.
    cv::rectangle(picture, cv::Rect(s.width / 2 + 12, 14, 60, 80), cv::Scalar(50, 60, 70), cv::FILLED);
    frame->floatWorkA.Mat().setTo(0.0f);
    vmo::userInfo& u = (*frame->users)[0];
    u.body.left = 20;
    u.body.right = s.width - 10;
    u.body.top = 4;
    u.head.valid = true;
    u.head.box.top = 20;
    u.head.box.bottom = s.height - 10;
    u.head.box.left = 30;
    u.head.box.right = 60;
    u.ellipse = cv::RotatedRect(cv::Point2f(45, 40), cv::Size2f(20, 24), 0);
    u.ellipseValid = true;
    frame->maskWork.Mat().setTo(0);
    float lowest = 0.0f;
    // Promotion takes three detections, so five frames leave room for painting afterwards.
    // `lowest` is overwritten each time, which makes the last frame the one that is judged.
    for (int i = 0; i < 5; ++i) {
      vmo::HetMem w = Weights(s);
      node.AddNodeWeightsSimple(*frame, w);
      double mn = 0;
      cv::minMaxLoc(w.Mat(), &mn);
      lowest = static_cast<float>(mn);
    }
    EXPECT_FALSE(node.tracked.empty()) << s;
    // The planes start at 0 on each frame, so exactly -3000 means a painted pixel was lowered by
    // gamma once.
    EXPECT_FLOAT_EQ(lowest, -3000.0f) << s;
  }
}

}  // namespace

namespace {

cv::Mat RenderedLines() {
  cv::Mat grey(120, 160, CV_8U, cv::Scalar(190));
  cv::rectangle(grey, cv::Rect(20, 15, 70, 50), cv::Scalar(40), cv::FILLED);
  cv::line(grey, cv::Point(10, 100), cv::Point(150, 80), cv::Scalar(30), 3);
  cv::line(grey, cv::Point(120, 10), cv::Point(130, 70), cv::Scalar(60), 2);
  cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.75);
  return grey;
}

// A blurred noise texture crossed by lines, standing in for a photo.
cv::Mat PhotoLike() {
  // The fixed seed makes the noise and lines repeatable, so both detectors are compared on a
  // reproducible, cluttered picture.
  cv::Mat grey(180, 320, CV_8U);
  cv::RNG rng(7);
  rng.fill(grey, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(grey, grey, cv::Size(9, 9), 3);
  for (int i = 0; i < 25; ++i)
    cv::line(grey, cv::Point(rng.uniform(0, 320), rng.uniform(0, 180)), cv::Point(rng.uniform(0, 320), rng.uniform(0, 180)),
             cv::Scalar(rng.uniform(0, 255)), rng.uniform(1, 4));
  cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.75);
  return grey;
}

TEST(CornerLineSegments, OwnDetectorUnmaskedMatchesTheLibrary) {
  for (const cv::Mat& grey : {RenderedLines(), PhotoLike()}) {
    std::vector<cv::Vec4f> reference, ours;
    CreateCornerLineDetector()->detect(grey, reference);
    ASSERT_FALSE(reference.empty());
    MaskedLineDetector own = CreateCornerMaskedDetector();
    own.detect(grey, ours, 0);
    // Segments are compared by index, so the own detector must return the same number in the same
    // order; coordinates may differ by up to one pixel.
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i)
      for (int k = 0; k < 4; ++k) EXPECT_LE(std::abs(ours[i][k] - reference[i][k]), 1.0f) << i;
    std::vector<cv::Vec4i> ints;
    own.detect(grey, ints, 0);
    ASSERT_EQ(ints.size(), reference.size());
    // The integer overload must round coordinates as cvRound does, not truncate them.
    EXPECT_EQ(ints[0][0], cvRound(reference[0][0]));
  }
}

TEST(CornerLineSegments, MaskedPixelsAndSmallRegionsGiveNoSegments) {
  const cv::Mat grey = RenderedLines();
  MaskedLineDetector own = CreateCornerMaskedDetector();
  std::vector<cv::Vec4f> all, masked, large;
  own.detect(grey, all, 0);
  cv::Mat mask(grey.size(), CV_8U, cv::Scalar(255));
  // Columns 0 to 99 are masked over the full height, so any segment still found must have an end
  // at x 100 or beyond.
  mask(cv::Rect(0, 0, 100, 120)).setTo(0);
  own.detect(grey, masked, 0, mask);
  EXPECT_FALSE(masked.empty());
  EXPECT_LT(masked.size(), all.size());
  for (const cv::Vec4f& s : masked) EXPECT_GE(std::max(s[0], s[2]), 100.0f);
  // `masked` still holds the segments of the previous call, so the empty result also shows that
  // detect replaces the list rather than appending to it.
  own.detect(grey, masked, 0, cv::Mat(grey.size(), CV_8U, cv::Scalar(0)));
  EXPECT_TRUE(masked.empty());
  // The third argument sets a minimum region size: 60 must drop some small regions that 0 lets
  // through, yet keep the large ones.
  own.detect(grey, large, 60);
  EXPECT_FALSE(large.empty());
  EXPECT_LT(large.size(), all.size());
}

}  // namespace
