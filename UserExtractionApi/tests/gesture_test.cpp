// Gesture recognizer: blob size rule, motion classes, the nearest user, and the two gesture sequences.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>

#include "GestureRecognizer.h"
#include "frames/LegacyFrame.h"
#include "frames/VmoFrame2D.h"
#include "users/LegacyUserInfo.h"

using vmo::GestureBlob;
using vmo::GestureRecognizer;
using vmo::GestureTrack;

namespace {

// Time between two simulated frames, about 33.3 ms; ten steps make a third of a second.
constexpr double kFrame = 1.0 / 30.0;

// A scene of one user at 1000 mm filling the picture, with hands held out at 700 mm.
class Scene {
public:
  static constexpr int W = 640, H = 480;

  // The user's box covers the whole picture, so a hand drawn at any column lies inside the user.
  // The same frame serves all Show calls.
  Scene() {
    const cv::Size s(W, H);
    frame_ = std::make_unique<vmo::LegacyFrame>(vmo::frame_sizes_t{s, s, s, s, s, s});
    ::userInfo u;
    u.body.left = 0;
    u.body.top = 0;
    u.body.right = W;
    u.body.bottom = H;
    frame_->legacyUsers->push_back(u);
  }

  // One frame with a 30 x 30 hand centred at each x (row band 240..269); returns the gesture.
  int Show(GestureRecognizer& g, std::initializer_list<int> hands) {
    frame_->alphaOut.Mat().setTo(255);
    cv::Mat depth = frame_->computedDepth.Mat();
    // Repainting the body first wipes the hands drawn by the previous call, so a hand missing from
    // the list has really vanished from the picture.
    depth.setTo(1000);
    // x must stay within 15..625: the square covers x-15 to x+14, and OpenCV throws on a region
    // outside the matrix.
    for (int x : hands) depth(cv::Rect(x - 15, 240, 30, 30)).setTo(700);
    g.Update(frame_.get());
    return g.GetGesture();
  }

  vmo::LegacyFrame& frame() { return *frame_; }

private:
  std::unique_ptr<vmo::LegacyFrame> frame_;
};

// Time that moves only when a test changes now. The function from fn() holds a pointer to this
// object, so the clock must outlive the recognizer and is declared before it.
struct ManualClock {
  double now = 1000.0;
  GestureRecognizer::Clock fn() {
    return [this] { return now; };
  }
};

// x and y are the top left corner; with the fixed width of 10 the centre lies at x + 5.
GestureBlob Blob(int x, int y = 100, int16_t depth = 1000) { return GestureBlob{x, y, 10, 10, depth}; }

}  // namespace

// One column decides: a painted width of 18 dilates to 20 and gives no blob, 19 dilates to 21 and
// gives one. The height of 23 grows to 25, so the width stays the shorter side.
TEST(GestureRecognizer, BlobNeedsMedianTimesShorterSideAbove20000) {
  // Dilation grows a near region by one pixel on each side: 18 x 23 becomes a 20 x 25 box.
  for (auto [w, expected] : {std::pair{18, 0u}, std::pair{19, 1u}}) {
    cv::Mat closeness = cv::Mat::zeros(100, 100, CV_16SC1);
    closeness(cv::Rect(40, 40, w, 23)).setTo(300);
    auto blobs = GestureRecognizer::FindBlobs(closeness, 1000);
    ASSERT_EQ(blobs.size(), expected) << w;
    if (expected) {
      EXPECT_EQ(blobs[0].width, 21);
      EXPECT_EQ(blobs[0].height, 25);
      EXPECT_LT(blobs[0].depth, 1000 - 200);
    }
  }
}

TEST(GestureRecognizer, MedianDepthIgnoresMaskAndInvalidDepth) {
  cv::Mat depth(10, 10, CV_16SC1, cv::Scalar(0)), mask = cv::Mat::zeros(10, 10, CV_8UC1);
  // With an empty mask and no valid depth there is nothing to take a median of, and -2 says so.
  EXPECT_EQ(GestureRecognizer::MedianDepth(depth, mask, {0, 0, 10, 10}), -2);
  depth.at<int16_t>(0, 0) = 500;
  depth.at<int16_t>(0, 1) = 900;
  depth.at<int16_t>(0, 2) = 10000;  // out of range
  depth.at<int16_t>(0, 3) = 700;
  // The mask now admits the whole first row, including six pixels of depth 0. They must be left
  // out: counted in, they would pull the median of the ten pixels down to 0.
  mask.row(0).setTo(255);
  // 500, 700, 900 -> the middle; adding 800 makes the upper middle of four.
  EXPECT_EQ(GestureRecognizer::MedianDepth(depth, mask, {0, 0, 10, 10}), 700);
  depth.at<int16_t>(0, 4) = 800;
  EXPECT_EQ(GestureRecognizer::MedianDepth(depth, mask, {0, 0, 10, 10}), 800);
}

// Samples lie one frame apart, so ten still ones span nine steps or 0.3 s and suffice, while seven
// span 0.2 s and do not. The path that dips from 116 to 114 also ends 40 px to the right, yet the
// single step back keeps it from counting as a move.
TEST(GestureTrack, MotionClasses) {
  struct Case {
    const char* name;
    std::vector<int> xs;  // one sample per frame
    int expected;
  } cases[] = {
      {"held still 0.3 s", std::vector<int>(10, 100), GestureTrack::kStill},
      {"too short a history", std::vector<int>(7, 100), GestureTrack::kUndetermined},
      {"40 px right, every step increasing", {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140},
       GestureTrack::kMovingRight},
      {"40 px right with one step back", {100, 104, 108, 112, 116, 114, 124, 128, 132, 136, 140},
       GestureTrack::kUndetermined},
      {"40 px left", {140, 136, 132, 128, 124, 120, 116, 112, 108, 104, 100}, GestureTrack::kMovingLeft},
  };
  for (const auto& c : cases) {
    GestureTrack t;
    double now = 0.0;
    for (int x : c.xs) {
      t.Update(Blob(x - 5), now);  // centre x
      now += kFrame;
    }
    EXPECT_EQ(t.state, c.expected) << c.name;
  }
}

// The x values are those of the accepted move to the right, 100 to 140; only the equal change in y
// makes the difference.
TEST(GestureTrack, VerticalMotionIsNotAGesture) {
  GestureTrack t;
  double now = 0.0;
  for (int i = 0; i <= 10; ++i, now += kFrame) t.Update(Blob(100 + 4 * i, 100 + 4 * i), now);
  EXPECT_EQ(t.state, GestureTrack::kUndetermined);
}

// Positions and times are trimmed together, so both end at the limit after 50 updates.
TEST(GestureTrack, KeepsThirtyPositions) {
  GestureTrack t;
  for (int i = 0; i < 50; ++i) t.Update(Blob(100), i * kFrame);
  EXPECT_EQ(t.positions.size(), GestureTrack::kMaxPositions);
  EXPECT_EQ(t.times.size(), GestureTrack::kMaxPositions);
}

TEST(GestureRecognizer, ColourFramesGiveNoGesture) {
  const cv::Size s(64, 48);
  vmo::Frame2D frame({s, {0, 0}, s, s, {0, 0}, s});
  GestureRecognizer g;
  g.Update(&frame);
  EXPECT_EQ(g.GetGesture(), -1);
  g.Update(nullptr);
  EXPECT_EQ(g.GetGesture(), -1);
}

// Sequence 1: both hands held out still, then the left one moves further left.
TEST(GestureRecognizer, LeftHandMovingLeftIsGestureOneOncePerSecond) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  std::vector<std::pair<double, int>> seen;
  int left = 320;
  for (int f = 0; f < 60; ++f, clock.now += kFrame) {
    // Ten still frames come first, then 50 steps of 6 px take the hand from 320 to 20, still
    // inside the picture.
    if (f >= 10) left -= 6;
    const int r = scene.Show(g, {left, 560});
    if (r != -1) seen.emplace_back(clock.now, r);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, 1);
  EXPECT_EQ(seen[1].second, 1);
  // Not again within a second of the first.
  EXPECT_GE(seen[1].first - seen[0].first, 1.0 - 1e-9);
  // The hand is still moving when the second is over, so the gesture must return within about two
  // frames: the pause is a time limit, not a one-time latch.
  EXPECT_LT(seen[1].first - seen[0].first, 1.0 + 2 * kFrame);
  EXPECT_EQ(g.tracks().size(), 2u);
}

// Sequence 2: the right hand moves further right while the left one stays.
TEST(GestureRecognizer, RightHandMovingRightIsGestureTwo) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  std::vector<int> seen;
  int right = 300;
  for (int f = 0; f < 30; ++f, clock.now += kFrame) {
    if (f >= 10) right += 6;
    const int r = scene.Show(g, {80, right});
    if (r != -1) seen.push_back(r);
  }
  // The move fills frames 10 to 29, under 0.7 s, so the one second pause leaves room for a single
  // report.
  EXPECT_EQ(seen, std::vector<int>{2});
}

TEST(GestureRecognizer, StillHandsAndOneHandGiveNothing) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  for (int f = 0; f < 40; ++f, clock.now += kFrame) EXPECT_EQ(scene.Show(g, {200, 450}), -1);
  // One hand going from 296 to 140 at 4 px per frame, the speed MotionClasses accepts as a move,
  // must stay silent without a second hand.
  for (int f = 0, x = 300; f < 40; ++f, clock.now += kFrame) EXPECT_EQ(scene.Show(g, {x -= 4}), -1);
}

TEST(GestureRecognizer, VanishedBlobStartsANewTrack) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  scene.Show(g, {200});
  ASSERT_EQ(g.tracks().size(), 1u);
  const int firstId = g.tracks()[0].id;
  clock.now += 0.2;
  scene.Show(g, {});  // gone longer than 0.1 s
  EXPECT_TRUE(g.tracks().empty());
  clock.now += kFrame;
  scene.Show(g, {200});
  ASSERT_EQ(g.tracks().size(), 1u);
  // The blob returns at the same place, but the dropped track is not revived: it gets the next id.
  EXPECT_EQ(g.tracks()[0].id, firstId + 1);
}

TEST(GestureRecognizer, NearestUserIsChosenByTheCentralBand) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  ::userInfo far = scene.frame().legacyUsers->front(), near = far;
  far.body.right = 320;
  near.body.left = 320;
  *scene.frame().legacyUsers = {far, near};
  scene.frame().alphaOut.Mat().setTo(255);
  cv::Mat depth = scene.frame().computedDepth.Mat();
  depth.colRange(0, 320).setTo(1200);
  depth.colRange(320, 640).setTo(900);
  depth(cv::Rect(100, 240, 30, 30)).setTo(800);   // a hand of the far user
  depth(cv::Rect(500, 240, 30, 30)).setTo(600);   // a hand of the near user
  // Update is called directly because Show would repaint the depth picture and erase the two
  // users.
  g.Update(&scene.frame());
  EXPECT_EQ(g.GetGesture(), -1);
  ASSERT_EQ(g.tracks().size(), 1u);
  // The far user's hand is centred near x = 115 and the near user's near 515, so the side of the
  // single track tells which user was chosen.
  EXPECT_GT(g.tracks()[0].positions.back().x, 320.0);
}

TEST(GestureRecognizer, UserBoxesPastThePictureAreClipped) {
  ManualClock clock;
  GestureRecognizer g(clock.fn());
  Scene scene;
  auto& u = scene.frame().legacyUsers->front();
  u.body.left = -300;
  u.body.right = 5000;
  u.body.bottom = 100000;
  // Show repaints pixels but leaves the user boxes alone, so the oversized box reaches the
  // recognizer. Finding both hands shows that clipping keeps the part inside the picture.
  EXPECT_EQ(scene.Show(g, {200, 400}), -1);
  EXPECT_EQ(g.tracks().size(), 2u);
}
