// Head refinement sub-steps of the region preparation: the head search box, the head pose fit,
// and the per-user head step with a scripted hair detector (hair codes, skip flag, ring).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "depth/PrepareRegions2.h"
#include "head/HairDetection.h"

namespace {

using depth_test::StageParams;
using depth_test::StageSetup;

UserBox Box(int left, int top, int right, int bottom) {
  UserBox b;
  b.left = left, b.top = top, b.right = right, b.bottom = bottom;
  return b;
}

vmo::userInfo BlobUser(int left, int top, int right, int bottom, int meanDepth) {
  vmo::userInfo u;
  u.id = 5;
  u.body.left = left, u.body.top = top, u.body.right = right, u.body.bottom = bottom;
  u.body.pixelCount = 1000;
  u.body.sumDepth = 1000 * meanDepth;
  u.body.meanDepth = meanDepth;
  u.body.minDepth = 900;
  u.body.maxDepth = 1500;
  return u;
}

UserPart Head(const UserBox& box, int area, int depthSum) {
  UserPart head;
  head.valid = true;
  head.box = box;
  head.box.area = area;
  head.count = depthSum;
  return head;
}

TEST(HeadSearchBox, FromTheHeadOrTheBlob) {
  const vmo::SetupInfo setup = StageSetup(640, 480, 600.0f);
  const PrepareRegions2 extend(setup, StageParams());
  const PrepareRegions2 stop(setup, StageParams({{"enable_extend_head_to_user_bottom", "0"}}));
  // No head: blob columns, top raised by 0.333 of its height, bottom at the centre row or bottom.
  vmo::userInfo u = BlobUser(100, 150, 200, 450, 1200);
  HeadBoxRecord b = stop.ComputeHeadSearchBox(u, nullptr);
  EXPECT_EQ(b.box.left, 100);
  EXPECT_EQ(b.box.right, 200);
  EXPECT_EQ(b.box.top, 150 - 99);  // trunc(300 x 0.333)
  EXPECT_EQ(b.box.bottom, 300);
  EXPECT_EQ(b.box.area, 1000);
  EXPECT_EQ(b.depthSum, 1200000);
  EXPECT_EQ(extend.ComputeHeadSearchBox(u, nullptr).box.bottom, 450);
  EXPECT_EQ(extend.ComputeHeadSearchBox(BlobUser(0, 10, 50, 60, 1000), nullptr).box.top, 0);

  // A head at 1000 mm with fx 600: 63 pixels each side and above (105 mm), clipped at the edges.
  const UserPart head = Head(Box(300, 100, 360, 140), 2000, 2000 * 1000);
  b = extend.ComputeHeadSearchBox(u, &head);
  EXPECT_EQ(b.box.left, 237);
  EXPECT_EQ(b.box.right, 423);
  EXPECT_EQ(b.box.top, 37);
  EXPECT_EQ(b.box.bottom, 450);  // down to the user's bottom
  EXPECT_EQ(b.box.area, 2000);
  EXPECT_EQ(b.depthSum, 2000000);
  const UserPart edge = Head(Box(20, 30, 620, 70), 2000, 2000 * 1000);
  b = extend.ComputeHeadSearchBox(u, &edge);
  EXPECT_EQ(b.box.left, 0);
  EXPECT_EQ(b.box.right, 640);
  EXPECT_EQ(b.box.top, 0);
  // Extension off: at most 1.5 head heights (40 rows) down; never upwards with it on.
  EXPECT_EQ(stop.ComputeHeadSearchBox(u, &head).box.bottom, 140 + 60);
  const vmo::userInfo shortUser = BlobUser(100, 50, 200, 120, 1200);
  EXPECT_EQ(extend.ComputeHeadSearchBox(shortUser, &head).box.bottom, 140);
  EXPECT_EQ(stop.ComputeHeadSearchBox(shortUser, &head).box.bottom, 120);

  // A head without depth is sized at the user's depth; with neither, the blob rule.
  const UserPart flat = Head(Box(300, 100, 360, 140), 2000, 0);
  EXPECT_EQ(extend.ComputeHeadSearchBox(BlobUser(100, 150, 200, 450, 1000), &flat).box.left, 237);
  b = extend.ComputeHeadSearchBox(BlobUser(100, 150, 200, 450, 0), &flat);
  EXPECT_EQ(b.box.left, 100);
  EXPECT_EQ(b.box.top, 51);
}

// Foreground pixels inside an ellipse, for the fit.
cv::Mat EllipseMask(cv::Size size, cv::Point centre, cv::Size axes, double angle) {
  cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
  cv::ellipse(m, centre, axes, angle, 0, 360, cv::Scalar(255), cv::FILLED);
  return m;
}

// The fit's formula over a mask, in double, as the check of a tilted head.
float ExpectedAngle(const cv::Mat& mask, int L, int T, int R, int h) {
  double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (int y = T; y <= T + h; ++y)
    for (int x = L; x <= R; ++x)
      if (mask.at<uint8_t>(y, x)) n += 1, sx += x, sxx += double(x) * x, sy += y, sxy += double(x) * y;
  const double s = (n * sxy - sy * sx) / (n * sxx - sx * sx);
  float A = static_cast<float>(std::atan(-1.0 / s) * 180.0 / 3.141592653589793);
  if (A < 0) A += 180.0f;
  return 90.0f - A;
}

TEST(HeadPose, LeastSquaresAxisOverTheHeadBox) {
  const cv::Size size(200, 160);
  vmo::userInfo pose;
  const UserBox box = Box(60, 20, 120, 120);  // 60 wide: rows 20..100 are used

  // Fewer than 10 pixels: false, the record untouched.
  cv::Mat sparse = cv::Mat::zeros(size, CV_8UC1);
  for (int i = 0; i < 9; ++i) sparse.at<uint8_t>(30 + i, 70 + i) = 255;
  pose.ellipse = cv::RotatedRect(cv::Point2f(1, 2), cv::Size2f(3, 4), 5);
  EXPECT_FALSE(PrepareRegions2::FitHeadPose(&box, sparse, pose));
  EXPECT_FALSE(PrepareRegions2::FitHeadPose(nullptr, EllipseMask(size, {90, 60}, {20, 35}, 0), pose));
  EXPECT_EQ(pose.ellipse.center, cv::Point2f(1, 2));
  EXPECT_FALSE(pose.ellipseValid);

  // A vertical head: about 0 degrees, centred on the ellipse.
  ASSERT_TRUE(PrepareRegions2::FitHeadPose(&box, EllipseMask(size, {90, 60}, {20, 35}, 0), pose));
  EXPECT_NEAR(pose.ellipse.angle, 0.0f, 0.1f);
  EXPECT_EQ(pose.ellipse.size, cv::Size2f(60, 80));
  EXPECT_NEAR(pose.ellipse.center.x, 90.0f, 1.0f);
  EXPECT_TRUE(pose.ellipseValid);
  EXPECT_NEAR(pose.ellipseWide.size.width, 60 * 2 / 1.4142135f, 1e-3f);
  EXPECT_EQ(pose.ellipseRect.x, cvRound(pose.ellipse.center.x));

  // A tilted head: the formula in double.
  const cv::Mat tilted = EllipseMask(size, {90, 60}, {18, 35}, 25);
  ASSERT_TRUE(PrepareRegions2::FitHeadPose(&box, tilted, pose));
  EXPECT_NEAR(pose.ellipse.angle, ExpectedAngle(tilted, 60, 20, 120, 80), 1e-3f);
  EXPECT_GT(std::abs(pose.ellipse.angle), 10.0f);

  // A symmetric block has slope 0, taken as 0.001.
  cv::Mat block = cv::Mat::zeros(size, CV_8UC1);
  block(cv::Rect(70, 30, 40, 50)).setTo(255);
  ASSERT_TRUE(PrepareRegions2::FitHeadPose(&box, block, pose));
  EXPECT_NEAR(pose.ellipse.angle, 90.0f - (std::atan(-1000.0) * 180.0 / 3.141592653589793 + 180.0), 1e-4);
  EXPECT_EQ(pose.ellipseRect.width, cvRound(pose.ellipse.center.x - 40.0f * 0.001f));

  // A 30 x 100 box uses rows top..top+40 only.
  const UserBox narrow = Box(80, 20, 110, 120);
  cv::Mat head = cv::Mat::zeros(size, CV_8UC1);
  head(cv::Rect(85, 20, 20, 41)).setTo(255);
  cv::Mat below = head.clone();
  below(cv::Rect(80, 61, 30, 59)).setTo(255);
  vmo::userInfo a, b;
  ASSERT_TRUE(PrepareRegions2::FitHeadPose(&narrow, head, a));
  ASSERT_TRUE(PrepareRegions2::FitHeadPose(&narrow, below, b));
  EXPECT_EQ(a.ellipse.size.height, 40.0f);
  EXPECT_EQ(a.ellipse.center, b.ellipse.center);
  EXPECT_EQ(a.ellipseRect, b.ellipseRect);

  // A box at the right and bottom edges reads nothing outside the image.
  const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
  const UserBox corner = Box(180, 150, 200, 200);
  EXPECT_TRUE(PrepareRegions2::FitHeadPose(&corner, full, pose));
}

TEST(UserInfoAssignment, RotatedRectangleFollowsOnlyAValidPose) {
  vmo::userInfo valid, invalid, target;
  valid.ellipse = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(30, 40), 15);
  valid.ellipseValid = true;
  invalid.ellipse = valid.ellipse;
  invalid.ellipseWide = cv::RotatedRect(cv::Point2f(9, 9), cv::Size2f(9, 9), 9);
  target.ellipseWide = cv::RotatedRect(cv::Point2f(1, 1), cv::Size2f(1, 1), 1);
  target = invalid;
  EXPECT_EQ(target.ellipseWide.center, cv::Point2f(1, 1));  // kept
  EXPECT_EQ(target.ellipse.center, cv::Point2f(10, 20));
  target = valid;
  EXPECT_EQ(target.ellipseWide.center, cv::Point2f(10, 20));
  EXPECT_FLOAT_EQ(target.ellipseWide.size.width, 30 * 2 / 1.4142135f);
  EXPECT_FLOAT_EQ(target.ellipseWide.angle, 15.0f);
  // The copy constructor zeroes it for an invalid pose instead.
  const vmo::userInfo copy(invalid);
  EXPECT_EQ(copy.ellipseWide.size, cv::Size2f(0, 0));
  // Images are shared, and assigning a record to itself changes nothing.
  valid.userMat = cv::Mat(2, 2, CV_8UC1, cv::Scalar(3));
  target = valid;
  EXPECT_EQ(target.userMat.data, valid.userMat.data);
  target = target;
  EXPECT_EQ(target.userMat.data, valid.userMat.data);
}

// The stage with a scripted hair detector: Detect answers `found` and leaves `codes` as the hair
// result.
class ScriptedHair : public PrepareRegions2 {
 public:
  using PrepareRegions2::PrepareRegions2;
  bool found = false;
  cv::Mat codes;
  int calls = 0;

 protected:
  bool DetectHair(HairDetection& detector, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat*,
                  const vmo::userInfo&, cv::Mat&, cv::Mat&, const cv::Mat*, const cv::Mat*) override {
    ++calls;
    detector.hair_detected = found;
    if (!codes.empty()) codes.copyTo(detector.hair_result);
    return found;
  }
};

struct HeadStep {
  static constexpr int kW = 120, kH = 90;
  HeadStep() {
    labels = cv::Mat(kH, kW, CV_32SC1, cv::Scalar(0));
    colour = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128));
    fg = cv::Mat::zeros(kH, kW, CV_8UC1);
    fg(cv::Rect(40, 20, 40, 70)).setTo(255);
    bg = ~fg;
    fgCopy = fg.clone();
    bgCopy = bg.clone();
    dbg = cv::Mat::zeros(kH, kW, CV_8UC1);
    pfg = cv::Mat::zeros(kH, kW, CV_8UC1);
    user = BlobUser(40, 20, 79, 89, 1000);
    user.head.innerBox = Box(30, 10, 90, 50);  // rows 10..49: upper half 10..29
    detector = std::make_shared<HairDetection>(StageSetup(kW, kH, 100.0f), 0.9f);
    user.sharedB = detector;
  }
  bool Run(ScriptedHair& stage) {
    std::vector<vmo::userInfo> users{user};
    bool hairFlag = false;
    stage.RefineHeadRegions(colour, users, labels, fgCopy, dbg, pfg, bgCopy, fg, bg, hairFlag, cv::Mat());
    return hairFlag;
  }
  cv::Mat labels, colour, fg, bg, fgCopy, bgCopy, dbg, pfg;
  vmo::userInfo user;
  std::shared_ptr<HairDetection> detector;
};

TEST(HeadRegions, HairCodesSkipFlagAndRing) {
  const vmo::SetupInfo setup = StageSetup(HeadStep::kW, HeadStep::kH, 100.0f);
  {  // The smallest non-zero code wins; the hair mask goes to the finger work plane.
    HeadStep s;
    ScriptedHair stage(setup, StageParams());
    stage.found = true;
    stage.codes = cv::Mat::zeros(HeadStep::kH, HeadStep::kW, CV_8UC1);
    stage.codes.at<uint8_t>(5, 5) = 100;
    stage.codes.at<uint8_t>(5, 6) = 200;
    stage.codes.at<uint8_t>(5, 7) = 50;
    s.pfg.at<uint8_t>(5, 5) = 200;
    s.pfg.at<uint8_t>(5, 6) = 100;
    EXPECT_TRUE(s.Run(stage));
    EXPECT_EQ(stage.calls, 1);
    EXPECT_EQ(s.pfg.at<uint8_t>(5, 5), 100);
    EXPECT_EQ(s.pfg.at<uint8_t>(5, 6), 100);
    EXPECT_EQ(s.pfg.at<uint8_t>(5, 7), 50);
    EXPECT_EQ(cv::countNonZero(stage.FingerWorkPlane() != stage.codes), 0);
    // Hair found: the head erosion at 1000 mm is 22 mm x 100 px/m = 2 x 2 pixels.
    EXPECT_EQ(stage.HeadElementSizes()[0], cv::Size(2, 2));
  }
  {  // skipHairDetection: never reaches the detector, takes the no-hair erosions, clears the flag.
    HeadStep s;
    s.user.flagC = 1;
    ScriptedHair stage(setup, StageParams());
    stage.found = true;
    EXPECT_FALSE(s.Run(stage));
    EXPECT_EQ(stage.calls, 0);
    EXPECT_EQ(stage.HeadElementSizes()[0], cv::Size(2, 8));  // 20 x 80 mm at 1000 mm
    // The body erosion is undone in the box, then its lower half of the foreground is eroded.
    EXPECT_EQ(s.fg.at<uint8_t>(25, 40), 255);
    EXPECT_EQ(s.fg.at<uint8_t>(40, 40), 0);
  }
  {  // Confident of no hair: a one-pixel ring around the foreground in the upper half of the box.
    HeadStep s;
    s.detector->SetNonHairConfident(true);
    ScriptedHair stage(setup, StageParams());
    s.Run(stage);
    const cv::Mat& ring = stage.FingerWorkPlane();
    cv::Mat expected = cv::Mat::zeros(HeadStep::kH, HeadStep::kW, CV_8UC1);
    cv::rectangle(expected, cv::Rect(39, 19, 42, 11), cv::Scalar(255));  // rows 19..29 of the upper half
    expected(cv::Rect(40, 20, 40, 10)).setTo(0);
    EXPECT_EQ(cv::countNonZero(ring != expected), 0);
    EXPECT_EQ(cv::countNonZero((s.pfg != 0) != expected), 0);
    EXPECT_TRUE(cv::countNonZero(s.fg & expected) == cv::countNonZero(expected));
  }
  {  // A head search box outside the image: the user is skipped.
    HeadStep s;
    s.user.head.innerBox = Box(500, 500, 600, 600);
    ScriptedHair stage(setup, StageParams());
    stage.found = true;
    EXPECT_TRUE(s.Run(stage));
    EXPECT_EQ(stage.calls, 0);
  }
}

TEST(HeadRegions, NoisyDepthCleaningAndSkippedErosions) {
  const vmo::SetupInfo setup = StageSetup(HeadStep::kW, HeadStep::kH, 100.0f);
  for (const char* clean : {"0", "1"}) {
    SCOPED_TRACE(clean);
    ScriptedHair stage(setup, StageParams({{"enable_clean_noisy_depth_around_head", clean},
                                           {"head_top_erode_bg_millimeter_x", "40"},
                                           {"head_top_erode_bg_millimeter_y", "60"}}));
    HeadStep s;
    s.user.flagC = 1;
    // No depth beside the head (columns 38 and 39, the head from 40) and far above it.
    s.labels(cv::Rect(38, 24, 2, 3)).setTo(-1);
    s.labels(cv::Rect(85, 12, 3, 3)).setTo(-1);
    s.Run(stage);
    const bool on = clean[0] == '1';
    if (on) {
      EXPECT_EQ(stage.HeadElementSizes()[1], cv::Size(4, 6));
    }
    EXPECT_EQ(s.bg.at<uint8_t>(25, 39), on ? 0 : 255);  // within the 4 x 6 reach of the head
    EXPECT_EQ(s.bg.at<uint8_t>(25, 38), 255);
    EXPECT_EQ(s.bg.at<uint8_t>(13, 86), 255);
  }

  // Depth 0 for head and user: the millimetre erosions are skipped.
  HeadStep z;
  z.user = BlobUser(40, 20, 79, 89, 0);
  z.user.head.innerBox = Box(30, 10, 90, 50);
  z.user.sharedB = z.detector;
  z.user.flagC = 1;
  ScriptedHair plain(setup, StageParams());
  z.Run(plain);
  EXPECT_EQ(cv::countNonZero(z.bg != z.bgCopy), 0);
  EXPECT_EQ(plain.HeadElementSizes()[0], cv::Size(0, 0));
}

}  // namespace
