// HDR head region stage: masks from the eroded reference mask, which frames touch users, the
// colour-change test, the extended head box, the "LR_HAIR_MASK" merge through a face tracker,
// and the per-user status of the confidence update.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "depth/HeadRegionStage.h"
#include "head/FaceTracker.h"
#include "head/HairDetection.h"

namespace {

using depth_test::StageParams;
using depth_test::StageSetup;

constexpr int kW = 160, kH = 120;
const vmo::FrameMode kMode1{1}, kMode2{2}, kMode3{3};

struct Masks {
  cv::Mat fg{kH, kW, CV_8UC1, cv::Scalar(9)}, dbg{kH, kW, CV_8UC1, cv::Scalar(9)};
  cv::Mat pfg{kH, kW, CV_8UC1, cv::Scalar(9)}, bg{kH, kW, CV_8UC1, cv::Scalar(9)};
};

int Hdr(HeadRegionStage& stage, const cv::Mat& colour, const cv::Mat& reference, const vmo::FrameMode& mode,
        std::vector<vmo::userInfo>& users, Masks& m, const cv::Mat& labels) {
  return stage.ProcessHdrFrame(colour, reference, mode, users, m.fg, m.dbg, m.pfg, m.bg, labels);
}

TEST(HeadRegionStage, MasksFromTheErodedReference) {
  HeadRegionStage stage(StageSetup(kW, kH, 140.0f), StageParams());
  EXPECT_EQ(stage.ErodeKernel().size(), cv::Size(7, 7));
  const cv::Mat colour(kH, kW, CV_8UC3, cv::Scalar::all(0)), labels(kH, kW, CV_32SC1, cv::Scalar(0));
  std::vector<vmo::userInfo> users;
  for (int value : {0, 255}) {
    Masks m;
    ASSERT_EQ(Hdr(stage, colour, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(value)), kMode2, users, m, labels), 0);
    EXPECT_EQ(cv::countNonZero(m.fg), value ? kW * kH : 0);
    EXPECT_EQ(cv::countNonZero(m.pfg), value ? kW * kH : 0);
    EXPECT_EQ(cv::countNonZero(m.bg), value ? 0 : kW * kH);
    EXPECT_EQ(cv::countNonZero(m.dbg), 0);
  }
  // A person touching the bottom edge is eroded by 3 from its other sides only.
  cv::Mat person = cv::Mat::zeros(kH, kW, CV_8UC1);
  person(cv::Rect(60, 40, 40, 80)).setTo(255);
  Masks m;
  Hdr(stage, colour, person, kMode3, users, m, labels);
  cv::Mat expected = cv::Mat::zeros(kH, kW, CV_8UC1);
  expected(cv::Rect(63, 43, 34, 77)).setTo(255);
  EXPECT_EQ(cv::countNonZero(m.fg != expected), 0);
  EXPECT_EQ(cv::countNonZero(m.pfg != expected), 0);
  EXPECT_EQ(m.bg.at<uint8_t>(119, 56), 255);
  EXPECT_EQ(m.bg.at<uint8_t>(119, 57), 0);

  // Side 1: the masks are the reference and its inverse.
  HeadRegionStage one(StageSetup(kW, kH, 140.0f), StageParams({{"hdr_process_possible_erode_rad", "1"}}));
  Hdr(one, colour, person, kMode2, users, m, labels);
  EXPECT_EQ(cv::countNonZero(m.fg != person), 0);
  EXPECT_EQ(cv::countNonZero(m.bg != ~person), 0);

  // Refused before anything is written.
  Masks untouched;
  EXPECT_THROW(Hdr(stage, colour, person(cv::Rect(0, 0, kW - 1, kH)), kMode2, users, untouched, labels),
               std::invalid_argument);
  EXPECT_THROW(Hdr(stage, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0)), person, kMode2, users, untouched, labels),
               std::invalid_argument);
  EXPECT_EQ(cv::countNonZero(untouched.fg != 9), 0);
  EXPECT_THROW(HeadRegionStage(StageSetup(kW, kH, 140.0f), StageParams({{"hdr_process_possible_erode_rad", "0"}})),
               std::invalid_argument);
}

TEST(HeadRegionStage, ExtendedBoxAndColourChange) {
  HeadRegionStage stage(StageSetup(640, 480, 600.0f), StageParams());
  HeadRegionStage stop(StageSetup(640, 480, 600.0f), StageParams({{"enable_extend_head_to_user_bottom", "0"}}));
  vmo::userInfo u;
  u.body.meanDepth = 1000;
  u.body.bottom = 340;
  u.head.valid = true;
  u.head.box.left = 300, u.head.box.right = 360, u.head.box.top = 100, u.head.box.bottom = 140;
  EXPECT_EQ(stage.ExtendedHeadBox(u), cv::Rect(237, 37, 186, 303));  // 63 px; down to the blob's bottom
  EXPECT_EQ(stop.ExtendedHeadBox(u), cv::Rect(237, 37, 186, 163));   // 1.5 x 40 below the head
  u.head.box.left = 10;
  EXPECT_EQ(stage.ExtendedHeadBox(u).x, 0);
  u.body.bottom = 120;  // the blob ends above the head's bottom
  EXPECT_EQ(stage.ExtendedHeadBox(u).br().y, 140);
  EXPECT_EQ(stop.ExtendedHeadBox(u).br().y, 120);
  u.body.meanDepth = 0;
  EXPECT_TRUE(stage.ExtendedHeadBox(u).empty());

  // Exactly 10 % of a 100-pixel box changed by 60 or more is no change; one pixel more is.
  const cv::Mat labels(480, 640, CV_32SC1, cv::Scalar(0));
  const cv::Mat stored(480, 640, CV_8UC3, cv::Scalar(100, 100, 100));
  stage.StoreReference(stored, labels);
  const cv::Rect box(20, 20, 10, 10);
  for (int changed : {10, 11}) {
    std::vector<vmo::userInfo> none;
    cv::Mat fg(480, 640, CV_8UC1), dbg = fg.clone(), pfg = fg.clone(), bg = fg.clone();
    cv::Mat colour = stored.clone();
    for (int i = 0; i < changed; ++i) colour.at<cv::Vec3b>(20 + i / 10, 20 + i % 10) = cv::Vec3b(120, 120, 120);
    colour.at<cv::Vec3b>(25, 25) = cv::Vec3b(119, 120, 120);  // 59: not counted
    // A mode-1 frame starts the colour map afresh.
    stage.ProcessHdrFrame(colour, cv::Mat::zeros(480, 640, CV_8UC1), kMode1, none, fg, dbg, pfg, bg, labels);
    EXPECT_EQ(stage.HasColorChanged(colour, box), changed == 11) << changed;
  }
  EXPECT_TRUE(stage.HasColorChanged(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(100)), box));
}

// Answers the face tracker's aligner: a reference on the first frame.
struct ScriptedStabilizer : FaceStabilizer {
  bool tracking = false;
  cv::Mat transform = cv::Mat::eye(2, 3, CV_32F);
  int Process(const cv::Mat&, const cv::Mat&) override {
    tracking = true;
    return 1;
  }
  int Reset(const cv::Mat&, const cv::Mat&) override { return 1; }
  bool IsTracking() const override { return tracking; }
  const cv::Mat& Transform() const override { return transform; }
  int Instability() const override { return 0; }
};

// The long-range scene: body below row 40, head box rows 40..79 and columns 60..99; the current
// labels add hair pieces above the head that the stored labels lack.
struct LongRange {
  LongRange() : stage(StageSetup(kW, kH, 200.0f), StageParams()) {
    stored(cv::Rect(50, 40, 60, 80)).setTo(5);
    stage.StoreReference(colour, stored);
  }
  vmo::userInfo User(int depth = 900) const {
    vmo::userInfo u;
    u.id = 5;
    u.body.meanDepth = depth;
    u.body.bottom = 119;
    u.head.valid = true;
    u.head.box.top = 40, u.head.box.bottom = 80, u.head.box.left = 60, u.head.box.right = 100;
    u.head.box.area = 1600;
    u.head.count = 1600 * depth;
    return u;
  }
  cv::Mat Current(const cv::Rect& hair) const {
    cv::Mat labels = stored.clone();
    labels(hair).setTo(5);
    return labels;
  }
  int Frame(std::vector<vmo::userInfo>& users, const cv::Mat& labels, const vmo::FrameMode& mode = kMode1,
            const cv::Mat& frameColour = cv::Mat()) {
    Masks m;
    return stage.ProcessHdrFrame(frameColour.empty() ? colour : frameColour, cv::Mat::zeros(kH, kW, CV_8UC1), mode,
                                 users, m.fg, m.dbg, m.pfg, m.bg, labels);
  }

  cv::Mat colour{kH, kW, CV_8UC3, cv::Scalar(10, 20, 30)};
  cv::Mat stored{kH, kW, CV_32SC1, cv::Scalar(0)};
  HeadRegionStage stage;
};

std::shared_ptr<HairDetection> Detector(int confidence) {
  auto d = std::make_shared<HairDetection>(StageSetup(kW, kH, 200.0f), 0.9f);
  d->ReadParams(StageParams());
  d->non_hair_confidence = confidence;
  return d;
}

TEST(HeadRegionStage, LongRangeHairMaskAccumulates) {
  LongRange lr;
  vmo::userInfo u = lr.User();
  auto tracker = std::make_shared<FaceTracker>(std::make_unique<ScriptedStabilizer>());
  const cv::Mat trackLabels(kH, kW, CV_32SC1, cv::Scalar(5));
  ASSERT_EQ(tracker->Track(lr.colour, trackLabels, TrackBox{40, 80, 100, 60}), 1);
  u.sharedA = tracker;
  u.sharedB = Detector(0);
  std::vector<vmo::userInfo> users{u};

  const cv::Rect first(40, 10, 10, 15), second(110, 10, 10, 15);
  ASSERT_EQ(lr.Frame(users, lr.Current(first)), 0);
  ASSERT_EQ(lr.stage.Result().status, 5);
  EXPECT_TRUE(users[0].sharedB->models_from_long_range || users[0].sharedB->long_range_mask_call >= 0);
  ASSERT_EQ(lr.Frame(users, lr.Current(second)), 0);
  ASSERT_EQ(lr.stage.Result().status, 5);

  cv::Mat stored;
  ASSERT_TRUE(tracker->LoadTrackedImage("LR_HAIR_MASK", stored, 0, 0));
  cv::Mat expected = cv::Mat::zeros(kH, kW, CV_8UC1);
  expected(second).setTo(255);
  expected(cv::Rect(42, 12, 6, 11)).setTo(255);  // the first mask after one 5 x 5 erosion
  EXPECT_EQ(cv::countNonZero(stored != expected), 0);
}

TEST(HeadRegionStage, WhichFramesAndUsersAreUpdated) {
  // Beyond hdr_max_distance_for_classifying_hair_no_hair an update zeroes the confidence.
  const int far = 5000;
  {
    LongRange lr;
    HeadRegionStage fresh(StageSetup(kW, kH, 200.0f), StageParams());
    vmo::userInfo u = lr.User(far);
    u.sharedB = Detector(3);
    std::vector<vmo::userInfo> users{u};
    // Mode 1 before any stored reference: untouched.
    Masks m;
    fresh.ProcessHdrFrame(lr.colour, cv::Mat::zeros(kH, kW, CV_8UC1), kMode1, users, m.fg, m.dbg, m.pfg, m.bg,
                          lr.stored);
    EXPECT_EQ(users[0].sharedB->non_hair_confidence, 3);
    // Modes 2 and 3 touch no user.
    lr.Frame(users, lr.stored, kMode2);
    lr.Frame(users, lr.stored, kMode3);
    EXPECT_EQ(users[0].sharedB->non_hair_confidence, 3);
    lr.Frame(users, lr.stored, kMode1);
    EXPECT_EQ(users[0].sharedB->non_hair_confidence, 0);
  }
  {
    // The first user's analysis succeeds (status 5, which zeroes a confidence); the second user's
    // colour changed, so its update sees status 0 and keeps its confidence.
    LongRange lr;
    vmo::userInfo a = lr.User(), b = lr.User();
    a.sharedB = Detector(2);
    b.head.box.left = 110, b.head.box.right = 150, b.head.box.top = 90, b.head.box.bottom = 110;
    b.body.bottom = 119;
    b.sharedB = Detector(2);
    cv::Mat colour = lr.colour.clone();
    colour(cv::Rect(120, 100, 40, 20)).setTo(cv::Scalar(200, 200, 200));
    std::vector<vmo::userInfo> users{a, b};
    lr.Frame(users, lr.Current(cv::Rect(40, 10, 10, 15)), kMode1, colour);
    EXPECT_EQ(users[0].sharedB->non_hair_confidence, 0);
    EXPECT_EQ(users[1].sharedB->non_hair_confidence, 2);
    EXPECT_EQ(lr.stage.Result().status, 0);
  }
}

}  // namespace
