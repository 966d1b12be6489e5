// Hair detector: the per-frame detection step through Detect.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/FaceTracker.h"
#include "head/HairDetection.h"
#include "StageSetup.h"
#include "SyntheticScene.h"

namespace {

constexpr int kSide = 200;
constexpr int kDepth = 1180;

// The synthetic person at 400 px focal length whose depth misses the hair cap.
struct Scene {
  cv::Mat colour;
  cv::Mat userMask;
  cv::Mat blocked = cv::Mat::zeros(kSide, kSide, CV_8UC1);
  cv::Mat hair;
  vmo::userInfo user;
  Scene() {
    const depth_test::ScenePlanes p = depth_test::SyntheticScene(kSide, kSide, 400.f).Render();
    colour = p.bgr;
    userMask = (p.truth == depth_test::kScenePerson) & (p.parts != depth_test::kPartHair);
    hair = p.parts == depth_test::kPartHair;
    const cv::Rect face = cv::boundingRect(p.parts == depth_test::kPartFace);
    const cv::Rect head = cv::boundingRect(hair | (p.parts == depth_test::kPartFace));
    user.head.valid = true;
    user.head.box = depth_test::HeadBox(face.y, face.y + face.height, face.x, face.x + face.width).box;
    user.head.count = kDepth * user.head.box.area;
    const HeadBoxRecord second = depth_test::HeadBox(head.y - 8, face.y + face.height, head.x - 10, head.x + head.width + 10);
    user.head.innerBox = second.box;
    user.head.innerCount = kDepth * second.box.area;
  }
  cv::Mat Foreground() const { return userMask.clone(); }
  cv::Mat Background() const { return ~userMask; }
};

struct Detector {
  HairDetection hair;
  explicit Detector(const ParamMap& overrides = {}, float focal = 400.f)
      : hair(depth_test::StageSetup(kSide, kSide, focal), 0.9f) {
    hair.ReadParams(depth_test::StageParams(overrides));
  }
};

TEST(HairDetect, StaticUserOverFortyFrames) {
  const Scene s;
  Detector d;
  HairDetection& h = d.hair;
  cv::Mat fg, bg;
  for (int frame = 0; frame < 40; ++frame) {
    fg = s.Foreground();
    bg = s.Background();
    const int runsBefore = h.frame_count;
    h.Detect(s.colour, s.userMask, s.blocked, nullptr, s.user, fg, bg, nullptr, nullptr);
    if (runsBefore < 30) {
      EXPECT_EQ(h.search_box.box.top, s.user.head.innerBox.top) << frame;
    }
    ASSERT_TRUE(h.hair_detected) << frame;
  }
  EXPECT_EQ(h.frame_count, 40);
  EXPECT_EQ(h.detect_count, 40);
  EXPECT_GT(h.hair_model.total, 0.0f);  // learned from the rays
  EXPECT_GT(h.non_hair_model.total, 0.0f);

  // The hair is found; hair close to the head becomes foreground, farther hair only leaves the
  // background.
  const cv::Mat& a = h.hair_result;
  EXPECT_EQ(cv::countNonZero((a > 0) & ~s.hair), 0);
  EXPECT_GT(cv::countNonZero((a > 0) & s.hair), cv::countNonZero(s.hair) * 3 / 4);
  ASSERT_GT(cv::countNonZero(a == 14), 0);
  ASSERT_GT(cv::countNonZero(a == 15), 0);
  EXPECT_EQ(cv::countNonZero((a == 14) & (fg != 255)), 0);
  EXPECT_EQ(cv::countNonZero((a == 15) & (fg != 0)), 0);
  EXPECT_EQ(cv::countNonZero((a > 0) & (bg != 0)), 0);
  EXPECT_EQ(cv::countNonZero(a & s.userMask), 0);  // cleared where the foreground was set
  EXPECT_EQ(cv::norm(h.stored_foreground, s.Foreground(), cv::NORM_INF), 0.0);

  // A long-range mask stored in the user's face tracker: all hair becomes foreground and the
  // background under the (eroded) mask is cleared even where no hair was filled.
  struct Aligned : FaceStabilizer {
    cv::Mat transform = cv::Mat::eye(2, 3, CV_32F);
    int Process(const cv::Mat&, const cv::Mat&) override { return 1; }
    int Reset(const cv::Mat&, const cv::Mat&) override { return 1; }
    bool IsTracking() const override { return true; }
    const cv::Mat& Transform() const override { return transform; }
    int Instability() const override { return 0; }
  };
  auto tracker = std::make_shared<FaceTracker>(std::make_unique<Aligned>());
  TrackBox box;
  box.top = s.user.head.box.top, box.bottom = s.user.head.box.bottom;
  box.left = s.user.head.box.left, box.right = s.user.head.box.right;
  tracker->Track(s.colour, cv::Mat(kSide, kSide, CV_32S, cv::Scalar(5)), box);
  cv::Mat longRange = cv::Mat::zeros(kSide, kSide, CV_8UC1);
  longRange(cv::Rect(66, 9, 10, 6)).setTo(255);  // wall above the head, inside the search box
  ASSERT_TRUE(tracker->StoreTrackedImage("LR_HAIR_MASK", longRange, CV_8U));
  vmo::userInfo withTracker = s.user;
  withTracker.sharedA = tracker;
  fg = s.Foreground();
  bg = s.Background();
  h.Detect(s.colour, s.userMask, s.blocked, nullptr, withTracker, fg, bg, nullptr, nullptr);
  ASSERT_TRUE(h.hair_detected);
  EXPECT_EQ(cv::countNonZero((a > 0) & (fg != 255)), 0);
  EXPECT_GT(cv::countNonZero(a > 15), 0);
  ASSERT_GE(s.user.head.innerBox.top, 0);
  ASSERT_LE(s.user.head.innerBox.top, 9);
  EXPECT_EQ(cv::countNonZero(bg(cv::Rect(67, 10, 8, 4))), 0);  // eroded by one pixel
  EXPECT_EQ(cv::countNonZero(bg(cv::Rect(66, 9, 10, 6))), 60 - 32);
}

TEST(HairDetect, ConfidentOfNoHairOnlyCounts) {
  const Scene s;
  Detector d;
  HairDetection& h = d.hair;
  h.non_hair_confident = true;
  h.non_hair_confidence = 8;
  cv::Mat fg = s.Foreground(), bg = s.Background();
  h.hair_result.setTo(9);
  for (int call = 1; call <= 80; ++call) h.Detect(s.colour, s.userMask, s.blocked, nullptr, s.user, fg, bg, nullptr, nullptr);
  EXPECT_EQ(h.non_hair_confidence, 8);
  EXPECT_EQ(h.frames_without_long_range, 80);
  h.Detect(s.colour, s.userMask, s.blocked, nullptr, s.user, fg, bg, nullptr, nullptr);  // the 81st
  EXPECT_EQ(h.non_hair_confidence, 4);
  EXPECT_EQ(h.frames_without_long_range, 0);
  EXPECT_TRUE(h.IsNonHairConfident());
  EXPECT_FALSE(h.hair_detected);
  EXPECT_EQ(h.detect_count, 81);
  EXPECT_EQ(h.frame_count, 0);
  EXPECT_EQ(cv::norm(fg, s.Foreground(), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(bg, s.Background(), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(h.hair_result != 9), 0);
  // Halved to the threshold (2) it holds; below it (1) the detector is no longer confident.
  for (int call = 0; call < 81; ++call) h.Detect(s.colour, s.userMask, s.blocked, nullptr, s.user, fg, bg, nullptr, nullptr);
  EXPECT_EQ(h.non_hair_confidence, 2);
  EXPECT_TRUE(h.IsNonHairConfident());
  for (int call = 0; call < 81; ++call) h.Detect(s.colour, s.userMask, s.blocked, nullptr, s.user, fg, bg, nullptr, nullptr);
  EXPECT_EQ(h.non_hair_confidence, 1);
  EXPECT_FALSE(h.IsNonHairConfident());
}

TEST(HairDetect, MillimetreConversionAtTheMedianDepth) {
  Detector d(ParamMap{}, 600.f);
  HairDetection& h = d.hair;
  const auto second = [](int depth) {
    HeadBoxRecord r = depth_test::HeadBox(10, 20, 10, 20);
    r.depthSum = depth * r.box.area;
    return r;
  };
  h.detect_count = 1;
  h.fill_tables_stale = false;
  h.ConvertMillimetreParams(second(200));
  EXPECT_EQ(h.fill_max_distance, 45);  // 200 mm converts nothing
  EXPECT_FALSE(h.fill_tables_stale);

  h.depth_history.clear();
  h.ConvertMillimetreParams(second(201));
  EXPECT_TRUE(h.fill_tables_stale);
  EXPECT_EQ(h.fill_max_distance, 298);            // 100 mm x 600 / 201
  EXPECT_EQ(h.noise_blob_fill_max_distance, 238);  // 80 mm
  EXPECT_EQ(h.fg_threshold, 89);
  EXPECT_EQ(h.head_roi_length, 35);  // clamped
  EXPECT_EQ(h.min_bkgd_roi_length, 12);
  EXPECT_DOUBLE_EQ(h.hypotenuse, 35.0);
  EXPECT_EQ(h.forehead_width, 18);
  EXPECT_EQ(h.cheek_height, 10);
  h.PrepareFillTables(kSide, kSide);
  EXPECT_EQ(*std::max_element(h.fill_steps.begin(), h.fill_steps.end()), 254);

  // The median of the history: the first 14 calls use every depth so far, then every 15th call
  // the depths since the last one.
  Detector e(ParamMap{}, 600.f);
  int call = 1;
  for (const int depth : {1000, 3000, 2000}) {
    e.hair.detect_count = call++;
    e.hair.ConvertMillimetreParams(second(depth));
  }
  EXPECT_EQ(e.hair.fill_max_distance, 30);  // median 2000 mm
  e.hair.detect_count = 16;
  e.hair.ConvertMillimetreParams(second(600));
  EXPECT_EQ(e.hair.fill_max_distance, 30);  // not a fifteenth call
  EXPECT_EQ(e.hair.depth_history.size(), 4u);
}

TEST(HairDetect, FarAndNearUsersKeepTheTablesInRange) {
  // F = 100 mm x 1400 / 500 = 280 and F = 100 x 1 / 201 = 0, both through Detect.
  const Scene s;
  for (const auto& [focal, depth, f] : {std::tuple{1400.f, 500, 280}, std::tuple{1.f, 201, 0}}) {
    SCOPED_TRACE(f);
    Detector d(ParamMap{{"hair_use_mm", "1"}}, focal);
    vmo::userInfo user = s.user;
    user.head.innerCount = depth * user.head.innerBox.area;
    cv::Mat fg, bg;
    for (int frame = 0; frame < 3; ++frame) {
      fg = s.Foreground();
      bg = s.Background();
      d.hair.Detect(s.colour, s.userMask, s.blocked, nullptr, user, fg, bg, nullptr, nullptr);
    }
    EXPECT_EQ(d.hair.fill_max_distance, f);
    const int steps = *std::max_element(d.hair.fill_steps.begin(), d.hair.fill_steps.end());
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 254);
  }
}

TEST(HairDetect, NonHairForegroundFilter) {
  // Above the head: a low-confidence patch of strong grey edges in non-hair colours, with a few
  // hair-coloured pixels among them.
  Detector d;
  HairDetection& h = d.hair;
  const cv::Vec3b hairColour(30, 40, 60);
  cv::Mat colour(kSide, kSide, CV_8UC3, cv::Scalar(128, 128, 128));
  for (int y = 20; y < 40; ++y)
    for (int x = 60; x < 100; ++x)
      colour.at<cv::Vec3b>(y, x) = ((x / 2 + y / 2) % 2) ? cv::Vec3b(220, 220, 220) : cv::Vec3b(20, 20, 20);
  colour(cv::Rect(70, 25, 4, 4)).setTo(cv::Scalar(hairColour));
  const cv::Mat user(kSide, kSide, CV_8UC1, cv::Scalar(255));
  cv::Mat confidence(kSide, kSide, CV_16SC1, cv::Scalar(50));
  confidence(cv::Rect(60, 20, 40, 20)).setTo(1);
  const cv::Rect r(50, 10, 60, 80);  // its upper half holds the patch

  cv::Mat fg(kSide, kSide, CV_8UC1, cv::Scalar(255));
  h.FilterNonHairForeground(colour, user, confidence, r, nullptr, fg);
  EXPECT_EQ(cv::countNonZero(fg != 255), 0);  // empty models: nothing happens

  for (int i = 0; i < 20; ++i) {
    h.hair_model.AddSample(BgrHistogram::Pack(hairColour[0], hairColour[1], hairColour[2]));
    h.non_hair_model.AddSample(BgrHistogram::Pack(220, 220, 220));
    h.non_hair_model.AddSample(BgrHistogram::Pack(20, 20, 20));
  }
  h.FilterNonHairForeground(colour, user, confidence, r, nullptr, fg);
  EXPECT_GT(cv::countNonZero(fg(cv::Rect(60, 20, 40, 20)) == 0), 700);
  EXPECT_EQ(cv::countNonZero(fg(cv::Rect(70, 25, 4, 4)) == 0), 0);  // hair colour stays
  EXPECT_EQ(cv::countNonZero(fg(cv::Rect(0, 50, kSide, kSide - 50)) == 0), 0);  // below Q

  // Too few low-confidence pixels in Q: nothing changes.
  cv::Mat untouched(kSide, kSide, CV_8UC1, cv::Scalar(255));
  h.FilterNonHairForeground(colour, user, confidence, cv::Rect(0, 0, kSide, kSide), nullptr, untouched);
  EXPECT_EQ(cv::countNonZero(untouched != 255), 0);
}

TEST(HairDetect, BadInputFindsNoHair) {
  const Scene s;
  struct Case {
    const char* what;
    vmo::userInfo user;
    cv::Mat userMask;
    ParamMap params;
  };
  vmo::userInfo outside = s.user;
  outside.head.valid = false;
  outside.head.innerBox = depth_test::HeadBox(-300, -100, -400, -250).box;
  // No pixels, no height, a top above the tracked head's centre: the hair-top raise would divide
  // by its zero depth.
  vmo::userInfo empty = s.user;
  empty.head.innerBox.top = empty.head.innerBox.bottom = 20;
  empty.head.innerBox.area = 0;
  empty.head.innerCount = 0;
  const Case cases[] = {
      {"search box outside the image", outside, s.userMask, {}},
      {"empty box, negative threshold", empty, s.userMask, {{"distance_from_top_hair_to_center_threshold", "-5"}}},
      {"user mask one column narrower", s.user, s.userMask(cv::Rect(0, 0, kSide - 1, kSide)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d(c.params);
    HairDetection& h = d.hair;
    h.frame_count = 40;  // past the start-up: the hair-top raise runs
    h.models_from_long_range = true;
    h.hair_model.AddSample(BgrHistogram::Pack(128, 128, 128));  // the wall passes as hair
    cv::Point hairPixel;
    cv::minMaxLoc(s.hair, nullptr, nullptr, nullptr, &hairPixel);
    const cv::Vec3b hairColour = s.colour.at<cv::Vec3b>(hairPixel);
    h.hair_model.AddSample(BgrHistogram::Pack(hairColour[0], hairColour[1], hairColour[2]));
    cv::Mat fg = s.Foreground(), bg = s.Background();
    EXPECT_NO_THROW(h.Detect(s.colour, c.userMask, s.blocked, nullptr, c.user, fg, bg, nullptr, nullptr));
    EXPECT_FALSE(h.hair_detected);
    EXPECT_EQ(cv::norm(fg, s.Foreground(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bg, s.Background(), cv::NORM_INF), 0.0);
  }

  // A region view as the colour image gives the maps of its copy.
  cv::Mat big(kSide + 20, kSide + 30, CV_8UC3, cv::Scalar(7, 7, 7));
  s.colour.copyTo(big(cv::Rect(10, 5, kSide, kSide)));
  const cv::Mat view = big(cv::Rect(10, 5, kSide, kSide));
  Detector a, b;
  cv::Mat fgA, bgA, fgB, bgB;
  for (int frame = 0; frame < 12; ++frame) {
    fgA = s.Foreground(), bgA = s.Background(), fgB = s.Foreground(), bgB = s.Background();
    a.hair.Detect(view, s.userMask, s.blocked, nullptr, s.user, fgA, bgA, nullptr, nullptr);
    b.hair.Detect(s.colour.clone(), s.userMask, s.blocked, nullptr, s.user, fgB, bgB, nullptr, nullptr);
  }
  ASSERT_TRUE(a.hair.hair_detected);
  EXPECT_EQ(cv::norm(fgA, fgB, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(bgA, bgB, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(a.hair.hair_result, b.hair.hair_result, cv::NORM_INF), 0.0);
}

}  // namespace
