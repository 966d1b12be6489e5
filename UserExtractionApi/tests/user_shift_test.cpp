// User shift smoother: dead zone, easing, direct following with its hold, and the median column.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "UserShiftSmoother.h"
#include "frames/VmoFrame2D.h"
#include "users/UserInformation.h"

using vmo::UserShiftSmoother;

// Ease turns a distance into a shift that is 0 at the near edge and the full distance at the far
// edge, so the output does not jump at either border. In between it lags a straight line: halfway,
// at 70, it gives 42.5 rather than 50.
TEST(UserShiftSmoother, EaseJoinsDeadZoneAndDirectFollowing) {
  EXPECT_NEAR(UserShiftSmoother::Ease(40, 40, 100), 0.0f, 1e-3f);
  EXPECT_NEAR(UserShiftSmoother::Ease(100, 40, 100), 100.0f, 1e-3f);
  EXPECT_NEAR(UserShiftSmoother::Ease(55, 40, 100), 12.8f, 0.05f);
  EXPECT_NEAR(UserShiftSmoother::Ease(70, 40, 100), 42.5f, 0.05f);
  EXPECT_NEAR(UserShiftSmoother::Ease(85, 40, 100), 75.9f, 0.05f);
}

TEST(UserShiftSmoother, Examples) {
  {
    UserShiftSmoother s;
    EXPECT_EQ(s.Step(320, 1000), 320);
    EXPECT_FLOAT_EQ(s.position(), 320.0f);
  }
  {
    UserShiftSmoother s;
    // The returned column and the stored position differ here: 320 is still returned although the
    // position has already moved 4.53 of the 30 px.
    EXPECT_EQ(s.Step(350, 1000), 320);  // inside the dead zone
    EXPECT_NEAR(s.position(), 324.53f, 0.01f);
    const float before = s.position();
    s.Step(350, 1000);  // steady: 0.1 % of the remaining distance
    EXPECT_NEAR(s.position() - before, 0.001f * (350 - before), 1e-3f);
  }
  {
    // 390 is 70 px from the start at 320, so 320 + 42.5 = 362.5, truncated to 362.
    UserShiftSmoother s;
    EXPECT_EQ(s.Step(390, 1000), 362);  // 320 + Ease(70)
  }
  {
    UserShiftSmoother s;
    EXPECT_EQ(s.Step(250, 1000), 277);  // symmetric: 320 - Ease(70) = 277.5, truncated
  }
  {
    // Each step moves the stored position, so the two sides are tested on separate smoothers.
    UserShiftSmoother s;
    EXPECT_EQ(s.Step(310, 1000), 320);
    UserShiftSmoother t;
    EXPECT_EQ(t.Step(330, 1000), 320);
  }
}

TEST(UserShiftSmoother, JumpIsFollowedAndHeldUntilTheUserSettles) {
  UserShiftSmoother s;
  // 180 px is past the far edge of 100, so the raw column is returned at once while the stored
  // position stops short at 482.2.
  EXPECT_EQ(s.Step(500, 1000), 500);
  EXPECT_EQ(s.hold(), 150);
  EXPECT_NEAR(s.position(), 482.2f, 0.05f);
  // Changes of 1 px still count as steady.
  for (int frame = 1; frame <= 15; ++frame) {
    EXPECT_EQ(s.Step(500 + frame % 2, 1000), 500 + frame % 2) << frame;  // the raw column while holding
    EXPECT_GE(s.hold(), 0) << frame;
  }
  EXPECT_EQ(s.Step(502, 1000), 502);  // 16th steady frame ends the hold
  EXPECT_LT(s.hold(), 0);
  EXPECT_FLOAT_EQ(s.position(), 502.0f);
  EXPECT_NEAR(s.nearZone(), 49.0f, 0.05f);
  // Smoothing again from the new position and dead zone.
  EXPECT_EQ(s.Step(540, 1000), 502);
}

TEST(UserShiftSmoother, MovingUserExtendsTheHold) {
  UserShiftSmoother s;
  s.Step(500, 1000);
  int col = 500;
  // 3 px per frame counts as movement: over 40 frames the hold rises from 150 to 190 instead of
  // running out.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(s.Step(col += 3, 1000), col);
  EXPECT_EQ(s.hold(), 190);
}

TEST(UserShiftSmoother, NearZoneFollowsDistanceWithinItsLimits) {
  for (auto [depth, expected] : {std::pair{500, 55.0f}, std::pair{3000, 30.0f}, std::pair{0, 40.0f}}) {
    UserShiftSmoother s;
    s.Step(500, depth);
    // These still frames run the hold out before the zone is read.
    for (int i = 0; i < 16; ++i) s.Step(500, depth);
    EXPECT_FLOAT_EQ(s.nearZone(), expected) << depth;
  }
}

TEST(UserShiftSmoother, MedianColumn) {
  cv::Mat a = cv::Mat::zeros(10, 100, CV_8UC1);
  EXPECT_EQ(UserShiftSmoother::MedianUserColumn(a), 50);  // empty
  // The end of colRange is exclusive: columns 20 to 40 are set, with 30 in the middle.
  a.colRange(20, 41).setTo(255);
  EXPECT_EQ(UserShiftSmoother::MedianUserColumn(a), 30);
  EXPECT_EQ(UserShiftSmoother::MedianUserColumn(cv::Mat::zeros(4, 1, CV_8UC1)), 0);
}

TEST(UserShiftSmoother, FramesWithoutAUserLeaveTheStateAlone) {
  const cv::Size s(640, 480);
  vmo::Frame2D frame({s, {0, 0}, s, s, {0, 0}, s});
  frame.alphaOut.Mat().setTo(0);
  frame.alphaOut.Mat().colRange(400, 440).setTo(255);
  UserShiftSmoother smoother;
  EXPECT_EQ(smoother.Update(frame), -1);  // no user record
  frame.users->emplace_back();
  frame.users->back().body.meanDepth = -1;
  EXPECT_EQ(smoother.Update(frame), -1);  // no depth
  // Both refused frames must leave the starting position, or the eased result below would differ.
  EXPECT_FLOAT_EQ(smoother.position(), 320.0f);
  frame.users->back().body.meanDepth = 1200;
  EXPECT_EQ(smoother.Update(frame), 418);  // column 419, 99 px away: 320 + Ease(99)
}
