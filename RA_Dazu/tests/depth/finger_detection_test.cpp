// Finger detection: thin parts of the scene's hand, candidate tests and grouping, the finger map
// with its exclusions, webbing, and the rectangle fit, mean-colour and skin helpers it uses.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthProcess.h"
#include "head/FingerDetection.h"
#include "head/FitRotatedRect.h"
#include "head/MeanHsvInRect.h"

namespace {

using depth_test::SyntheticScene;

const cv::Vec3b kSkin(110, 140, 200);  // HSV (10, 115, 200): inside the skin range
const cv::Vec3b kBlue(200, 90, 40);

const ParamMap& Common() {
  static const ParamMap params = DepthProcess::CreateDepthParams();
  return params;
}

vmo::SetupInfo CameraSetup(int w, int h, float fx) {
  vmo::SetupInfo s;
  s.colorWidth = s.depthWidth = w;
  s.colorHeight = s.depthHeight = h;
  s.colorFx = s.colorFy = s.depthFx = s.depthFy = fx;
  return s;
}

// The planes DetectFingers takes, at one size; unclear and possible start empty.
struct FingerPlanes {
  FingerPlanes(int w, int h)
      : mask(h, w, CV_8UC1, cv::Scalar(0)),
        depth(h, w, CV_16SC1, cv::Scalar(600)),
        confidence(h, w, CV_16SC1, cv::Scalar(1000)),
        colour(h, w, CV_8UC3, cv::Scalar(128, 128, 128)),
        possibleFg(h, w, CV_8UC1, cv::Scalar(0)),
        unclear(h, w, CV_8UC1, cv::Scalar(0)),
        possible(h, w, CV_8UC1, cv::Scalar(0)) {}
  cv::Mat mask, depth, confidence, colour, possibleFg, thin, fingerOut, skin, unclear, possible;

  void Detect(FingerDetection& fd, const std::vector<vmo::userInfo>& users, bool ir = false, bool mode = false,
              const DepthBox& head = DepthBox{}) {
    fd.DetectFingers(mask, depth, confidence, colour, head, possibleFg, thin, fingerOut, skin, unclear, possible, users,
                     ir, mode);
  }
};

// A tilted bar (rotated rectangle) into the mask and thin planes, in the given colour.
void Bar(FingerPlanes& p, cv::Point2f centre, const cv::Vec3b& colour, float angle = 70.0f) {
  const cv::RotatedRect r(centre, cv::Size2f(30, 6), angle);
  cv::Point2f c[4];
  r.points(c);
  std::vector<cv::Point> poly;
  for (const cv::Point2f& q : c) poly.emplace_back(cvRound(q.x), cvRound(q.y));
  cv::fillConvexPoly(p.mask, poly, cv::Scalar(255));
  cv::Mat area = cv::Mat::zeros(p.mask.size(), CV_8UC1);
  cv::fillConvexPoly(area, poly, cv::Scalar(255));
  p.colour.setTo(cv::Scalar(colour[0], colour[1], colour[2]), area);
  p.thin = p.mask.clone();
}

uint8_t At(const cv::Mat& m, cv::Point2f p) {
  const cv::Point q(cvRound(p.x), cvRound(p.y));
  return cv::Rect(0, 0, m.cols, m.rows).contains(q) ? m.at<uint8_t>(q) : 0;
}

vmo::userInfo UserWithHead(int top, int bottom, int left, int right, cv::Rect second) {
  vmo::userInfo u;
  u.head.valid = true;
  u.head.box.top = top, u.head.box.bottom = bottom, u.head.box.left = left, u.head.box.right = right;
  u.head.box.minDepth = 500, u.head.box.maxDepth = 700;
  u.head.innerBox.top = second.y, u.head.innerBox.bottom = second.y + second.height;
  u.head.innerBox.left = second.x, u.head.innerBox.right = second.x + second.width;
  return u;
}

TEST(FingerDetection, SceneHandFingersBecomeTheFingerMap) {
  // fx 300: the hand at 900 mm has 6-pixel fingers 6 pixels apart; tilted, so each fit is proper.
  const depth_test::ScenePlanes scene = SyntheticScene(640, 480, 300.0f).HandTilt(15.0f).Render();
  const cv::Mat fingers = scene.parts == depth_test::kPartFinger;
  const cv::Mat palm = scene.parts == depth_test::kPartPalm;
  FingerPlanes p(640, 480);
  p.mask = fingers | palm;
  scene.depth.copyTo(p.depth);
  scene.bgr.copyTo(p.colour);
  FingerDetection fd(CameraSetup(640, 480, 300.0f), Common());
  ASSERT_EQ(fd.OpeningKernel().size(), cv::Size(13, 13));

  fd.FindThinParts(p.mask, p.confidence, 900, p.thin, false);
  const int thin = cv::countNonZero(p.thin);
  EXPECT_GT(cv::countNonZero(p.thin & fingers), thin * 95 / 100);  // the palm survives the opening
  EXPECT_LT(cv::countNonZero(p.thin & palm), thin * 5 / 100);

  p.Detect(fd, std::vector<vmo::userInfo>(1));
  ASSERT_EQ(fd.Candidates().size(), 4u);
  ASSERT_EQ(p.fingerOut.type(), CV_32FC1);
  cv::Mat map;
  p.fingerOut.convertTo(map, CV_8U);
  EXPECT_EQ(cv::countNonZero((p.fingerOut != 0) & (p.fingerOut != 255)), 0);
  EXPECT_EQ(cv::countNonZero(map != fd.PreviousFingerMap()), 0);
  EXPECT_EQ(cv::countNonZero(p.thin & ~map), 0);  // thin parts kept only inside fingers
  EXPECT_GT(cv::countNonZero(p.thin), 0);
  // Each rectangle grows by 20 along the finger and 15 across it.
  float outermost = 0;
  for (const FingerDetection::ThinObjData& c : fd.Candidates()) {
    EXPECT_FLOAT_EQ(c.depth, 900.0f);
    const float a = c.rect.angle * static_cast<float>(CV_PI) / 180.0f;
    const cv::Point2f along(std::cos(a), std::sin(a));
    const float half = (std::trunc(c.rect.size.width) + 20) / 2;
    EXPECT_EQ(At(map, c.rect.center), 255);
    for (float s : {1.0f, -1.0f}) {
      EXPECT_EQ(At(map, c.rect.center + along * s * (half - 2)), 255);
      EXPECT_EQ(At(map, c.rect.center + along * s * (half + 2)), 0);
    }
    outermost = std::max(outermost, c.rect.center.x);
  }
  for (const FingerDetection::ThinObjData& c : fd.Candidates()) {
    if (c.rect.center.x != outermost) continue;
    const float a = c.rect.angle * static_cast<float>(CV_PI) / 180.0f;
    cv::Point2f across(-std::sin(a), std::cos(a));
    if (across.x < 0) across = -across;  // away from the other fingers
    const float half = (std::trunc(c.rect.size.height) + 15) / 2;
    EXPECT_EQ(At(map, c.rect.center + across * (half - 2)), 255);
    EXPECT_EQ(At(map, c.rect.center + across * (half + 2)), 0);
  }

  // Upright, the fingers' contours are axis-aligned: every fit is degenerate, no finger.
  const depth_test::ScenePlanes upright = SyntheticScene(640, 480, 300.0f).Render();
  FingerPlanes q(640, 480);
  q.mask = (upright.parts == depth_test::kPartFinger) | (upright.parts == depth_test::kPartPalm);
  upright.bgr.copyTo(q.colour);
  fd.FindThinParts(q.mask, q.confidence, 900, q.thin, false);
  EXPECT_GT(cv::countNonZero(q.thin & (upright.parts == depth_test::kPartFinger)), 0);
  q.Detect(fd, std::vector<vmo::userInfo>(1));
  EXPECT_TRUE(fd.Candidates().empty());
  EXPECT_EQ(cv::countNonZero(q.fingerOut), 0);
}

TEST(FingerDetection, CandidatesNeedSkinAPartnerAndNearness) {
  struct Case {
    const char* name;
    std::vector<cv::Point2f> bars;
    cv::Vec3b colour;
    size_t candidates;
    bool fingers;
    bool thinKept;  // thin keeps its skin pixels (fewer than two candidates)
  };
  // At 600 mm with fx 600 a pixel is a millimetre: bars 20 px apart are 20 mm apart.
  const Case cases[] = {
      {"one bar", {{300, 200}}, kSkin, 1, false, true},
      {"20 mm", {{300, 200}, {320, 200}}, kSkin, 2, true, true},
      {"80 mm", {{300, 200}, {380, 200}}, kSkin, 2, false, false},
      {"blue", {{300, 200}, {320, 200}}, kBlue, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FingerDetection fd(CameraSetup(640, 480, 600.0f), Common());
    FingerPlanes p(640, 480);
    for (const cv::Point2f& centre : c.bars) Bar(p, centre, c.colour);
    const cv::Mat skinThin = c.thinKept ? p.thin.clone() : cv::Mat::zeros(p.thin.size(), CV_8UC1);
    p.Detect(fd, std::vector<vmo::userInfo>(1));
    EXPECT_EQ(fd.Candidates().size(), c.candidates);
    EXPECT_EQ(cv::countNonZero(p.fingerOut) > 0, c.fingers);
    // Two candidates or more: thin keeps only finger pixels (none when no group formed).
    EXPECT_EQ(cv::countNonZero(p.thin != skinThin), 0);
  }
}

TEST(FingerDetection, KernelsInMillimetres) {
  ParamMap params = Common();
  params["use_mm_for_finger"] = "1";
  FingerDetection fd(CameraSetup(640, 480, 600.0f), params);
  struct Case {
    int distance;
    cv::Size size;
  };
  const Case cases[] = {{1000, {30, 30}}, {0, {13, 13}}, {-5, {13, 13}}, {100000, {1, 1}}, {1, {1281, 961}}};
  for (const Case& c : cases) EXPECT_EQ(fd.MakeMmKernel(c.distance).size(), c.size) << c.distance;
  FingerPlanes p(640, 480);
  fd.FindThinParts(p.mask, p.confidence, 1000, p.thin, false);
  EXPECT_EQ(fd.OpeningKernel().size(), cv::Size(30, 30));
  EXPECT_EQ(cv::countNonZero(p.thin), 0);
}

TEST(FingerDetection, SkinFingersMarkTheWebbingOfOneUser) {
  const depth_test::ScenePlanes scene = SyntheticScene(640, 480, 300.0f).Render();
  const cv::Mat hand = (scene.parts == depth_test::kPartFinger) | (scene.parts == depth_test::kPartPalm);
  FingerDetection fd(CameraSetup(640, 480, 300.0f), Common());
  cv::Mat skin(480, 640, CV_8UC1, cv::Scalar(7));
  cv::Mat unclear(480, 640, CV_8UC1, cv::Scalar(0));
  unclear.at<uint8_t>(0, 0) = 255;
  EXPECT_FALSE(fd.FindSkinFingers(scene.bgr, hand, DepthBox{}, std::vector<vmo::userInfo>(2), 900, skin, unclear));
  EXPECT_EQ(cv::countNonZero(skin != 7), 0);
  EXPECT_EQ(cv::countNonZero(unclear), 1);

  ASSERT_TRUE(fd.FindSkinFingers(scene.bgr, hand, DepthBox{}, std::vector<vmo::userInfo>(1), 900, skin, unclear));
  EXPECT_EQ(cv::countNonZero(skin != hand), 0);  // the whole hand is skin coloured
  const cv::Mat gaps = fd.WebbingMap();
  EXPECT_GT(cv::countNonZero(gaps), 0);
  EXPECT_EQ(cv::countNonZero(gaps & hand), 0);  // only between the fingers
  EXPECT_EQ(cv::countNonZero(unclear), cv::countNonZero(gaps) + 1);
}

TEST(FingerDetection, ExclusionsKeepFingersOffPossibleForegroundAndHeads) {
  FingerDetection fd(CameraSetup(640, 480, 600.0f), Common());
  // Mode 1: the caller's maps lose everything within the 11 x 11 margin of possible foreground.
  {
    FingerPlanes p(640, 480);
    Bar(p, {300, 200}, kSkin);
    Bar(p, {320, 200}, kSkin);
    p.possibleFg.at<uint8_t>(200, 300) = 255;
    p.unclear.at<uint8_t>(204, 296) = 255;  // within 5 of it
    p.unclear.at<uint8_t>(10, 10) = 255;    // far away
    p.possible.at<uint8_t>(195, 305) = 255;
    p.Detect(fd, std::vector<vmo::userInfo>(1), false, true);
    EXPECT_EQ(p.unclear.at<uint8_t>(204, 296), 0);
    EXPECT_EQ(p.unclear.at<uint8_t>(10, 10), 255);
    EXPECT_EQ(p.possible.at<uint8_t>(195, 305), 0);
    EXPECT_EQ(p.fingerOut.at<float>(200, 300), 0.0f);
    EXPECT_EQ(p.fingerOut.at<float>(200, 320), 255.0f);
  }
  // Mode 0: a usable head record's second box is cleared, clipped to the image when it leaves it.
  for (const cv::Rect& second : {cv::Rect(290, 150, 20, 100), cv::Rect(290, 150, 5000, 5000), cv::Rect(-90, -80, 5, 5)}) {
    FingerPlanes p(640, 480);
    Bar(p, {300, 200}, kSkin);
    Bar(p, {320, 200}, kSkin);
    const std::vector<vmo::userInfo> users = {UserWithHead(10, 60, 280, 340, second)};
    p.Detect(fd, users);
    const bool inside = (second & cv::Rect(0, 0, 640, 480)).contains({300, 200});
    EXPECT_EQ(p.fingerOut.at<float>(200, 300), inside ? 0.0f : 255.0f) << second;
  }
  // A head record outside the image is not usable: nothing is cleared.
  FingerPlanes p(640, 480);
  Bar(p, {300, 200}, kSkin);
  Bar(p, {320, 200}, kSkin);
  p.Detect(fd, {UserWithHead(10, 600, 280, 340, {0, 0, 640, 480})});
  EXPECT_EQ(p.fingerOut.at<float>(200, 300), 255.0f);
}

TEST(FingerDetection, InfraredConfidenceFilters) {
  ParamMap params = Common();
  params["enable_finger_filter_using_ir"] = "1";
  params["finger_inital_confidence_val"] = "2";
  params["finger_unclear_confidence_val"] = "4";
  params["finger_possible_confidence_val"] = "2";
  FingerDetection fd(CameraSetup(640, 480, 600.0f), params);
  FingerPlanes p(640, 480);
  Bar(p, {300, 200}, kSkin);
  Bar(p, {320, 200}, kSkin);
  p.confidence.setTo(1);
  p.Detect(fd, std::vector<vmo::userInfo>(1), true);
  const cv::Mat map = fd.PreviousFingerMap();
  // Low confidence: finger pixels inside the mask turn unclear, those outside possible.
  EXPECT_EQ(cv::countNonZero(p.unclear != (map & p.mask)), 0);
  EXPECT_EQ(cv::countNonZero(p.possible != (map & ~p.mask)), 0);
  // The next thin parts lose the former finger pixels of low confidence; without the flag they stay.
  cv::Mat wide = cv::Mat::zeros(480, 640, CV_8UC1);
  cv::rectangle(wide, cv::Rect(250, 150, 4, 100), cv::Scalar(255), cv::FILLED);  // thin everywhere
  wide.setTo(255, map);
  cv::Mat thinFlag, thinPlain;
  fd.FindThinParts(wide, p.confidence, 600, thinPlain, false);
  fd.FindThinParts(wide, p.confidence, 600, thinFlag, true);
  EXPECT_GT(cv::countNonZero(thinPlain & map), 0);
  EXPECT_EQ(cv::countNonZero(thinFlag & map), 0);
  EXPECT_GT(cv::countNonZero(thinFlag), 0);
}

TEST(FingerDetection, ClusteringMergesChainsAndDropsSingles) {
  struct Case {
    std::vector<std::pair<int, int>> links;  // pairs below the threshold
    FingerDetection::Groups groups;
  };
  const Case cases[] = {
      {{}, {}},
      {{{0, 2}}, {{0, 2}}},
      {{{0, 2}, {1, 2}}, {{0, 2, 1}}},
      {{{1, 3}, {0, 4}}, {{0, 4}, {1, 3}}},
  };
  const std::vector<FingerDetection::ThinObjData> candidates(5);
  for (const Case& c : cases) {
    auto distance = [&](const FingerDetection::ThinObjData& a, const FingerDetection::ThinObjData& b) {
      const int i = static_cast<int>(&a - candidates.data()), j = static_cast<int>(&b - candidates.data());
      for (auto [x, y] : c.links) {
        if ((x == i && y == j) || (x == j && y == i)) return -100.0f;
      }
      return 100.0f;
    };
    EXPECT_EQ(FingerDetection::ClusterThinObjects(candidates, distance, 0.0f), c.groups);
  }
  // An unmeasured candidate matches nothing, not even another unmeasured one.
  FingerDetection fd(CameraSetup(64, 48, 600.0f), Common());
  FingerDetection::ThinObjData a, b;
  EXPECT_EQ(fd.MatchThinObjects(a, b), 100);
  a.colourMeasured = b.colourMeasured = a.depthMeasured = b.depthMeasured = true;
  a.depth = b.depth = 600;
  a.colour = b.colour = cv::Vec3f(1, 2, 3);
  EXPECT_EQ(fd.MatchThinObjects(a, b), -100);
}

TEST(FingerDetection, EdgesAndBadInput) {
  FingerDetection fd(CameraSetup(640, 480, 600.0f), Common());
  // Bars cut by the image edges, two pairs of them in opposite corners.
  FingerPlanes p(640, 480);
  for (const cv::Point2f& c : {cv::Point2f(2, 2), cv::Point2f(20, 4), cv::Point2f(637, 477), cv::Point2f(619, 475),
                               cv::Point2f(2, 300), cv::Point2f(320, 479)})
    Bar(p, c, kSkin);
  const cv::Mat thinBefore = p.thin.clone();
  p.Detect(fd, {UserWithHead(0, 480, 0, 640, {-50, -50, 5000, 60})});
  EXPECT_EQ(fd.Candidates().size(), 6u);
  EXPECT_EQ(p.fingerOut.at<float>(0, 0), 0.0f);  // inside the clipped second box
  EXPECT_EQ(p.fingerOut.at<float>(479, 639), 255.0f);
  thinBefore.copyTo(p.thin);
  p.Detect(fd, std::vector<vmo::userInfo>(1), false, true);
  EXPECT_EQ(fd.Candidates().size(), 6u);
  EXPECT_EQ(p.fingerOut.at<float>(2, 2), 255.0f);

  const cv::Mat small(479, 640, CV_8UC1, cv::Scalar(0));
  cv::Mat thin = p.thin.clone();
  EXPECT_THROW(fd.FindThinParts(small, p.confidence, 600, thin, false), std::invalid_argument);
  FingerPlanes bad = p;
  bad.depth = cv::Mat(480, 640, CV_16UC1, cv::Scalar(600));
  EXPECT_THROW(bad.Detect(fd, {}), std::invalid_argument);
  bad = p;
  bad.colour = cv::Mat(480, 641, CV_8UC3);
  EXPECT_THROW(bad.Detect(fd, {}), std::invalid_argument);
  bad = p;
  bad.possibleFg = small;
  EXPECT_THROW(bad.Detect(fd, {}, false, true), std::invalid_argument);
  EXPECT_NO_THROW(bad.Detect(fd, {}, false, false));  // not read in mode 0

  for (const char* key : {"finger_angle_dist_thresh", "run_webbing_from_skin_histogram", "val_upper_thresh"}) {
    ParamMap params = Common();
    params.erase(key);
    EXPECT_THROW(FingerDetection(CameraSetup(64, 48, 600.0f), params), std::out_of_range) << key;
  }
  ParamMap params = Common();
  params["finger_erosion_kernel_width"] = "0";
  EXPECT_THROW(FingerDetection(CameraSetup(64, 48, 600.0f), params), std::invalid_argument);
  EXPECT_THROW(FingerDetection(CameraSetup(0, 48, 600.0f), Common()), std::invalid_argument);
}

TEST(FitRotatedRect, MomentsGiveTheRectangle) {
  std::array<int32_t, 4> axis = {-1, -1, -1, -1};
  cv::RotatedRect rect(cv::Point2f(1, 2), cv::Size2f(3, 4), 5);
  const std::vector<std::vector<cv::Point>> degenerate = {
      {}, {{5, 5}}, {{1, 3}, {2, 3}, {7, 3}}, {{4, 1}, {4, 9}}, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}};
  for (const auto& points : degenerate) {
    EXPECT_EQ(FitRotatedRect(points, 100, 100, axis, rect), 1);
    EXPECT_EQ(axis[0], -1);
    EXPECT_EQ(rect.angle, 5.0f);
  }

  // A diagonal band: angle 45 x (180 / 3.14) / (180 / pi), width along the diagonal.
  std::vector<cv::Point> band;
  for (int i = 0; i < 40; ++i) band.insert(band.end(), {{10 + i, 10 + i}, {11 + i, 10 + i}, {10 + i, 11 + i}});
  ASSERT_EQ(FitRotatedRect(band, 100, 100, axis, rect), 0);
  EXPECT_NEAR(rect.angle, 45.02f, 0.01f);
  EXPECT_GT(rect.size.width, 4 * rect.size.height);
  EXPECT_EQ(rect.size.width, std::trunc(rect.size.width));
  EXPECT_NEAR(rect.center.x, 29.83f, 0.01f);
  EXPECT_GT(axis[0], 45);  // the end along the angle, then the one mirrored through the centre
  EXPECT_LT(axis[2], 15);
  EXPECT_NEAR(axis[0] + axis[2], 2 * rect.center.x, 2.0);  // each end truncated
  EXPECT_NEAR(axis[1] + axis[3], 2 * rect.center.y, 2.0);

  // End points past the image are clipped into it.
  ASSERT_EQ(FitRotatedRect(band, 30, 25, axis, rect), 0);
  EXPECT_EQ(axis[0], 29);
  EXPECT_EQ(axis[1], 24);
  EXPECT_LT(axis[2], 15);
}

TEST(MeanHsvInRect, TruncatedMeanConvertedToHsv) {
  cv::Mat image(10, 10, CV_8UC3, cv::Scalar(0, 0, 100));
  image.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 0, 101);
  uint8_t hsv[3] = {1, 2, 3};
  ASSERT_TRUE(MeanHsvInRect(image, cv::Rect(0, 0, 3, 1), hsv));  // mean red 100.33 -> 100
  EXPECT_EQ(hsv[0], 0);
  EXPECT_EQ(hsv[1], 255);
  EXPECT_EQ(hsv[2], 100);
  image(cv::Rect(5, 5, 5, 5)).setTo(cv::Scalar(110, 140, 200));
  ASSERT_TRUE(MeanHsvInRect(image, cv::Rect(5, 5, 50, 50), hsv));  // clipped to the image
  EXPECT_EQ(hsv[0], 10);
  EXPECT_EQ(hsv[1], 115);
  EXPECT_EQ(hsv[2], 200);
  EXPECT_FALSE(MeanHsvInRect(image, cv::Rect(20, 0, 5, 5), hsv));
  EXPECT_EQ(hsv[2], 200);
  EXPECT_THROW(MeanHsvInRect(cv::Mat(4, 4, CV_8UC1), cv::Rect(0, 0, 2, 2), hsv), std::invalid_argument);
}

}  // namespace
