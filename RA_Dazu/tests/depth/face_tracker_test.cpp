// Face tracker driven by a scripted aligner: states, reference renewal, the image store, the face mask.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <opencv2/core.hpp>

#include "head/FaceTracker.h"

namespace {

// Answers Process and Reset from scripts; tracking once a reference was taken.
struct ScriptedStabilizer : FaceStabilizer {
  // An empty script answers 2, so a test that queues nothing sees a frame that is not aligned.
  std::deque<int> answers;
  std::deque<int> resetAnswers;
  cv::Mat transform = cv::Mat::eye(2, 3, CV_32F);
  // Set by the first answer 1 and left set from then on, since neither Process nor Reset clears
  // it. ResetKeepsStabiliserAndDropsImages relies on this.
  bool tracking = false;
  int instability = 0;
  int processCalls = 0;
  int resetCalls = 0;
  cv::Mat lastMask;

  int Process(const cv::Mat&, const cv::Mat& mask) override {
    ++processCalls;
    lastMask = mask.clone();
    const int a = answers.empty() ? 2 : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (a == 1) tracking = true;
    return a;
  }
  int Reset(const cv::Mat&, const cv::Mat&) override {
    ++resetCalls;
    // Without a script a reset succeeds with 1, so only tests that need a failing reset fill
    // resetAnswers.
    const int a = resetAnswers.empty() ? 1 : resetAnswers.front();
    if (!resetAnswers.empty()) resetAnswers.pop_front();
    return a;
  }
  bool IsTracking() const override { return tracking; }
  const cv::Mat& Transform() const override { return transform; }
  int Instability() const override { return instability; }
};

TrackBox Box(int left, int top, int right, int bottom) {
  TrackBox b;
  b.left = left;
  b.top = top;
  b.right = right;
  b.bottom = bottom;
  return b;
}

// The matrix maps current pixels to reference pixels, so a face that moved right has a negative
// dx.
cv::Mat Shift(float dx, float dy) { return (cv::Mat_<float>(2, 3) << 1, 0, dx, 0, 1, dy); }

struct FaceTrackerTest : ::testing::Test {
  // Not owned: the tracker holds the stabiliser, and this pointer is valid only while the tracker
  // lives.
  ScriptedStabilizer* fake = nullptr;
  std::unique_ptr<FaceTracker> tracker;
  cv::Mat colour{60, 80, CV_8UC3, cv::Scalar::all(0)};
  // Every pixel carries a non-zero label and so belongs to a user; the face mask then depends on
  // the head box alone.
  cv::Mat labels{60, 80, CV_32S, cv::Scalar(5)};
  TrackBox head = Box(20, 10, 50, 40);

  void SetUp() override {
    auto s = std::make_unique<ScriptedStabilizer>();
    // The raw pointer must be taken before the move, which leaves s null.
    fake = s.get();
    tracker = std::make_unique<FaceTracker>(std::move(s));
  }
  // Plays one frame and returns the tracker's state, which is not the stabiliser's answer: in
  // these tests answer 1 gives state 1, 4 gives 3, 8 gives 4 and 2 gives 0. A renewal turns answer
  // 4 into state 1.
  int Step(int answer, const cv::Mat& transform = cv::Mat::eye(2, 3, CV_32F)) {
    fake->answers.push_back(answer);
    fake->transform = transform;
    return tracker->Track(colour, labels, head);
  }
  cv::Mat Marker() const {
    cv::Mat m(60, 80, CV_8U, cv::Scalar(0));
    // at() takes the row first, so the marker lies at x = 40, y = 30. The warp tests look for it
    // along row 30.
    m.at<uint8_t>(30, 40) = 200;
    return m;
  }
};

TEST_F(FaceTrackerTest, NoBoxBeforeReferenceChangesOnlyFrameSize) {
  EXPECT_EQ(tracker->Track(colour, labels, TrackBox()), 0);
  EXPECT_EQ(fake->processCalls, 0);
  EXPECT_EQ(tracker->Width(), 80);
  EXPECT_EQ(tracker->Height(), 60);
}

TEST_F(FaceTrackerTest, StoreAndLoadRefusedUnlessAligned) {
  cv::Mat out;
  EXPECT_FALSE(tracker->StoreTrackedImage("a", Marker(), CV_8U));  // state 0
  EXPECT_EQ(Step(1), 1);
  ASSERT_TRUE(tracker->StoreTrackedImage("a", Marker(), CV_8U));
  EXPECT_FALSE(tracker->LoadTrackedImage("never", out, 0, 0));
  EXPECT_EQ(Step(8), 4);
  // The refused image is filled with 9, so if it had replaced the stored one, the later checks for
  // a single pixel of 200 would fail.
  EXPECT_FALSE(tracker->StoreTrackedImage("a", cv::Mat(60, 80, CV_8U, cv::Scalar(9)), CV_8U));
  EXPECT_FALSE(tracker->LoadTrackedImage("a", out, 0, 0));
  // Answer 8 kept the image: the next aligned frame loads it again.
  EXPECT_EQ(Step(4), 3);
  ASSERT_TRUE(tracker->LoadTrackedImage("a", out, 0, 0));
  EXPECT_EQ(out.at<uint8_t>(30, 40), 200);
  EXPECT_EQ(cv::countNonZero(out), 1);
  // A reference taken afresh drops the images.
  EXPECT_EQ(Step(1), 1);
  EXPECT_FALSE(tracker->HasTrackedImage("a"));
}

TEST_F(FaceTrackerTest, FirstStoreIsIdentityAndLoadCopies) {
  ASSERT_EQ(Step(1, Shift(5, 0)), 1);  // the new reference keeps the stabiliser's transform as given
  tracker->ClearTrackedImages();
  ASSERT_EQ(Step(1), 1);
  const cv::Mat marker = Marker();
  ASSERT_TRUE(tracker->StoreTrackedImage("m", marker, CV_8U));
  cv::Mat out;
  ASSERT_TRUE(tracker->LoadTrackedImage("m", out, 0, 0));
  EXPECT_EQ(cv::norm(out, marker, cv::NORM_INF), 0);
  // Clears the loaded pixels in place; if out shared memory with the store, the second load would
  // return 0 here.
  out.setTo(0);
  ASSERT_TRUE(tracker->LoadTrackedImage("m", out, 0, 0));
  EXPECT_EQ(out.at<uint8_t>(30, 40), 200);  // a copy, not the stored image
}

TEST_F(FaceTrackerTest, SmallImageLandsTopLeftLargeIsCut) {
  ASSERT_EQ(Step(1), 1);
  cv::Mat small(10, 20, CV_8U, cv::Scalar(7));
  ASSERT_TRUE(tracker->StoreTrackedImage("s", small, CV_8U));
  cv::Mat large(100, 100, CV_8U, cv::Scalar(3));
  ASSERT_TRUE(tracker->StoreTrackedImage("l", large, CV_8U));
  cv::Mat out;
  ASSERT_TRUE(tracker->LoadTrackedImage("s", out, 0, 0));
  EXPECT_EQ(out.size(), cv::Size(80, 60));
  // The small image has 10 rows of 20 pixels, 200 in all. The same count inside the top left
  // rectangle shows that the rest of the frame is zero.
  EXPECT_EQ(cv::countNonZero(out), 200);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 20, 10))), 200);
  ASSERT_TRUE(tracker->LoadTrackedImage("l", out, 0, 0));
  EXPECT_EQ(out.size(), cv::Size(80, 60));
  EXPECT_EQ(cv::countNonZero(out), 80 * 60);
}

TEST_F(FaceTrackerTest, LoadCrop) {
  ASSERT_EQ(Step(1), 1);
  ASSERT_TRUE(tracker->StoreTrackedImage("m", Marker(), CV_8U));
  struct Case { int w, h; cv::Size expected; };
  // A width of zero or below gives the full frame even with a usable height, and a size beyond the
  // frame is cut to 80x60.
  for (const Case c : {Case{0, 0, {80, 60}}, Case{-3, 10, {80, 60}}, Case{30, 20, {30, 20}}, Case{500, 500, {80, 60}}}) {
    cv::Mat out;
    ASSERT_TRUE(tracker->LoadTrackedImage("m", out, c.w, c.h));
    EXPECT_EQ(out.size(), c.expected) << c.w << "x" << c.h;
  }
}

TEST_F(FaceTrackerTest, TrackingWarpsStoredImagesToCurrentFrame) {
  ASSERT_EQ(Step(1), 1);
  ASSERT_TRUE(tracker->StoreTrackedImage("m", Marker(), CV_8U));
  // The face moved 4 right: current x maps to reference x - 4.
  ASSERT_EQ(Step(4, Shift(-4, 0)), 3);
  cv::Mat out;
  ASSERT_TRUE(tracker->LoadTrackedImage("m", out, 0, 0));
  // Current x = 44 maps to 44 - 4 = 40, the marker's column in the reference.
  EXPECT_EQ(out.at<uint8_t>(30, 44), 200);
}

TEST_F(FaceTrackerTest, RenewalAfterSixtyOneAlignedFrames) {
  ASSERT_EQ(Step(1), 1);
  ASSERT_TRUE(tracker->StoreTrackedImage("m", Marker(), CV_8U));
  for (int i = 1; i <= 61; ++i) ASSERT_EQ(Step(4, Shift(-3, 0)), 3) << i;
  // The 61st aligned frame leaves the reference stale without renewing it; the reset comes with
  // the next Track call.
  EXPECT_TRUE(tracker->IsReferenceStale());
  EXPECT_EQ(fake->resetCalls, 0);
  // The stabiliser still answers 4, but the reset succeeds, so the frame counts as a new reference
  // and returns 1.
  EXPECT_EQ(Step(4, Shift(-3, 0)), 1);
  EXPECT_EQ(fake->resetCalls, 1);
  EXPECT_EQ(tracker->FramesSinceReference(), 0);
  // The tracker reports identity although the stabiliser's transform still holds the shift of -3.
  // The load below therefore adds no shift: the stored image itself was warped, from x = 40 to 43.
  EXPECT_EQ(cv::norm(tracker->GetTransform(), cv::Mat::eye(2, 3, CV_32F), cv::NORM_INF), 0);
  cv::Mat out;
  ASSERT_TRUE(tracker->LoadTrackedImage("m", out, 0, 0));
  EXPECT_EQ(out.at<uint8_t>(30, 43), 200);  // moved into the current frame
}

TEST_F(FaceTrackerTest, RenewalOnInstabilityOrKeptWhenResetFails) {
  ASSERT_EQ(Step(1), 1);
  fake->instability = 6;
  // Only one failure is scripted; the second reset finds the script empty and succeeds.
  fake->resetAnswers = {2};
  EXPECT_EQ(Step(4), 3);  // reset found too few points: keep tracking
  // The failed reset does not restart the count.
  EXPECT_EQ(tracker->FramesSinceReference(), 1);
  EXPECT_EQ(Step(4), 1);  // next try succeeds
  EXPECT_EQ(fake->resetCalls, 2);
  // Instability 6 asked for a reset, 5 does not, which pins the limit between them.
  fake->instability = 5;
  EXPECT_EQ(Step(4), 3);
  EXPECT_EQ(fake->resetCalls, 2);
}

TEST_F(FaceTrackerTest, ResetKeepsStabiliserAndDropsImages) {
  ASSERT_EQ(Step(1), 1);
  ASSERT_TRUE(tracker->StoreTrackedImage("m", Marker(), CV_8U));
  tracker->Reset();
  EXPECT_EQ(tracker->State(), 0);
  // Answer 4 leads straight to state 3 without a new answer 1, because the stabiliser kept its
  // reference.
  EXPECT_EQ(Step(4), 3);
  EXPECT_FALSE(tracker->HasTrackedImage("m"));
  EXPECT_EQ(Step(2), 0);
}

TEST(FaceTrackerMask, BoxExtendedAndClipped) {
  struct Case { cv::Size image; TrackBox box; cv::Rect expected; };
  const Case cases[] = {
      {{80, 60}, Box(10, 10, 50, 40), cv::Rect(10, 10, 40, 40)},   // 40 wide, 30 high: rows 10..49
      {{80, 45}, Box(10, 10, 50, 40), cv::Rect(10, 10, 40, 34)},   // rows end at 43
      {{80, 60}, Box(10, 10, 30, 50), cv::Rect(10, 10, 20, 40)},   // taller than wide: unchanged
      {{80, 60}, Box(-20, -5, 200, 70), cv::Rect(0, 0, 80, 60)},   // past every edge: clipped
      {{80, 60}, Box(100, 10, 120, 20), cv::Rect()},               // wholly outside
  };
  // A box wider than high grows downwards to a square, but stops short of the last row: in the
  // 45-row picture it covers rows 10 to 43, 34 in all.
  for (const Case& c : cases) EXPECT_EQ(FaceTracker::FaceMaskBox(c.image, c.box), c.expected);
}

TEST(FaceTrackerMask, UserPixelsOnlyDilated) {
  FaceTracker tracker(std::make_unique<ScriptedStabilizer>());
  cv::Mat labels(60, 80, CV_32S, cv::Scalar(0));
  // Labels cover columns 0 to 29 and the box columns 20 to 39, so only 10 columns by 20 rows
  // overlap. The box is square and is not extended.
  labels(cv::Rect(0, 0, 30, 60)).setTo(6);  // another user's pixels count too
  tracker.BuildFaceMask(labels, Box(20, 10, 40, 30));
  const cv::Mat& m = tracker.FaceMask();
  ASSERT_EQ(m.type(), CV_8UC1);
  // Columns 20..29 and rows 10..29, grown by two on every side.
  EXPECT_EQ(cv::countNonZero(m), 14 * 24);
  // The filled corner shows that the mask grows by a square, not a round shape. Row 31 is the last
  // one reached from row 29, so row 32 stays 0.
  EXPECT_EQ(m.at<uint8_t>(8, 18), 255);
  EXPECT_EQ(m.at<uint8_t>(31, 31), 255);
  EXPECT_EQ(m.at<uint8_t>(32, 31), 0);
  tracker.BuildFaceMask(labels, Box(-10, -10, 500, 500));  // clipped, no fault
  EXPECT_GT(cv::countNonZero(tracker.FaceMask()), 0);
}

TEST(FaceTrackerDefaults, StabiliserTableAndRealAligner) {
  const ParamMap p = FaceTracker::DefaultStabilizerParams();
  EXPECT_EQ(p.size(), 12u);
  EXPECT_EQ(p.at("max_rotation_angle"), "7.5");
  EXPECT_EQ(p.at("feature_point_detection_use_harris_corner"), "1");
  FaceTracker tracker;  // the real stabiliser accepts the table
  EXPECT_FALSE(tracker.IsTracking());
  cv::Mat flat(48, 64, CV_8UC3, cv::Scalar::all(90));
  cv::Mat labels(48, 64, CV_32S, cv::Scalar(5));
  // Labels and box give a usable mask, so state 0 comes from the picture alone.
  EXPECT_EQ(tracker.Track(flat, labels, Box(10, 10, 40, 40)), 0);  // no corners in a flat image
}

}  // namespace
