// The user-tracking stage and its feature tracker over the synthetic scene (320 x 240, fx 250,
// person at 700 mm) and over small hand-made label maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/DepthConnectedComponent.h"
#include "depth/DepthProcessTypical.h"
#include "depth/TrackUser.h"
#include "depth/UserFeatureTracker.h"
#include "depth/UserTrack.h"
#include "head/FaceClassifier.h"
#include "head/FaceTracker.h"
#include "vmolog.h"

namespace {

using namespace depth_test;

// One column at depth z spans z / 250 mm, so at 700 mm it is 2.8 mm. The widths in the tests below
// are chosen from this: 60 columns are 168 mm and 100 columns are 280 mm.
constexpr int kW = 320, kH = 240;
constexpr float kF = 250.0f;
constexpr int kPersonMm = 700;

vmo::SetupInfo Camera() { return StageSetup(kW, kH, kF); }

// Counts the classifier's runs by step; finds a face covering the whole search region when asked.
class ScriptedFaces : public FaceClassifier {
 public:
  // Holds plain pointers to the test's own list and counter. Both must outlive the rig that owns
  // this classifier, so the tests declare them before the rig.
  ScriptedFaces(std::vector<int>* runs, const int* step, bool find) : runs_(runs), step_(step), find_(find) {}
  bool Empty() const override { return false; }
  void DetectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& faces, double, int, int, cv::Size,
                        cv::Size) override {
    // Reads the step through the pointer at the moment of the call, so the list ends up holding
    // the loop value at which detection really ran.
    runs_->push_back(*step_);
    // Central half of the image handed in: for 80 x 60 pixels the rectangle starts at (20, 15) and
    // measures 40 x 30.
    if (find_) faces.push_back(cv::Rect(image.cols / 4, image.rows / 4, image.cols / 2, image.rows / 2));
  }

 private:
  std::vector<int>* runs_;
  const int* step_;
  bool find_;
};

// Finds no face; spares each rig loading the cascade.
class NoFaces : public FaceClassifier {
 public:
  bool Empty() const override { return false; }
  void DetectMultiScale(const cv::Mat&, std::vector<cv::Rect>&, double, int, int, cv::Size, cv::Size) override {}
};

// Holds the tracker and the state that the caller must keep between calls: the user list goes in
// and out of each Track call, while depth and labels keep the planes of the last one, so a test
// can look at the written labels afterwards.
struct Rig {
  explicit Rig(const ParamMap& overrides = {}, std::unique_ptr<FaceClassifier> faces = std::make_unique<NoFaces>())
      : params(StageParams(overrides)), tracker(Camera(), params, std::move(faces)) {}

  // One call on the depth with the pre-processor's labels (or the given ones).
  void Run(const cv::Mat& depthIn, const cv::Mat& bgr, const cv::Mat& labelsIn = cv::Mat(), bool single = false,
           cv::Point* selection = nullptr) {
    SCOPED_TRACE(step);
    // Assigning a cv::Mat shares its pixels. The clones keep the ids written by the tracker out of
    // the caller's planes, so a test can run the same scene or Flat many times and start from the
    // same input.
    depth = depthIn.clone();
    labels = labelsIn.empty() ? PreprocessorLabels(depth) : labelsIn.clone();
    // A failing ASSERT leaves only this helper, which must return void for it, and the test goes
    // on. The step is then not advanced.
    ASSERT_EQ(tracker.Track(depth, cv::Mat(), labels, 0, users, single, selection, nullptr, bgr, nullptr), 0);
    ++step;
  }
  // Leaves the labels empty, which makes the main overload derive them from the depth.
  void Run(const ScenePlanes& p, bool single = false, cv::Point* selection = nullptr) {
    Run(p.depth, p.bgr, cv::Mat(), single, selection);
  }
  // The elaborated type name declares Flat before its definition. The body follows once Flat is
  // complete.
  void Run(const struct Flat& f, bool single = false, cv::Point* selection = nullptr);
  // Gives null for an id that is not in the list. The pointer aims into a std::list, so adding
  // users leaves it valid, but a later Run may erase that user; fetch it again after each call.
  const UserTrack* User(int id) const {
    for (const UserTrack& u : users)
      if (u.id == id) return &u;
    return nullptr;
  }
  // Keeps the list's order, so comparing with {5, 6} checks the order of the users as well as
  // their ids.
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const UserTrack& u : users) ids.push_back(u.id);
    return ids;
  }
  // Two lookups: the row-major pixel index gives the component number, which selects the
  // component. For (180, 20) the index is 20 * 320 + 180 = 6580. The answer belongs to the last
  // Run, and x and y must lie inside the image.
  const DepthComponent& ComponentAt(int x, int y) const {
    const DepthConnectedComponent& cc = tracker.Labeller();
    return cc.Components()[cc.ComponentIndex()[size_t(y) * kW + x]];
  }

  // Must stay declared ahead of the tracker: members are initialised in declaration order, and the
  // tracker's constructor reads these parameters.
  ParamMap params;
  TrackUser tracker;
  std::list<UserTrack> users;
  cv::Mat depth, labels;
  // Counts finished calls and serves the failure trace; ScriptedFaces reads a counter of the
  // test's own instead.
  int step = 0;
};

SyntheticScene Scene(SceneSequence sequence = SceneSequence::kStill) {
  // The result is built by value before the temporary at the head of the chain dies, so the caller
  // never holds a reference into it.
  return std::move(SyntheticScene(kW, kH, kF).PersonDepth(kPersonMm).Sequence(sequence));
}

// A flat scene: wall at 2500 mm (label 0) with rectangles at given depths and labels.
struct Flat {
  Flat()
      : depth(kH, kW, CV_16SC1, cv::Scalar(2500)),
        labels(kH, kW, CV_32SC1, cv::Scalar(0)),
        bgr(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128)) {}
  // Later boxes overwrite earlier ones where they overlap. Label 0 is allowed and gives a near
  // surface that the labels still count as background. The rectangle has to lie inside the image.
  Flat& Box(const cv::Rect& r, int z, int label) {
    depth(r).setTo(z);
    labels(r).setTo(label);
    return *this;
  }
  cv::Mat depth, labels, bgr;
};

// The blob of the pixels of `r` at depth z; its box is `box` when given.
blob RectBlob(const cv::Rect& r, int z, const cv::Rect& box = cv::Rect()) {
  const cv::Rect b = box.area() > 0 ? box : r;
  blob out;
  out.pixelCount = r.area();
  // Blob edges are inclusive while cv::Rect ends are exclusive: Rect(20, 40, 80, 150) gives left
  // 20, right 99, top 40, bottom 189.
  out.top = b.y, out.bottom = b.y + b.height - 1, out.left = b.x, out.right = b.x + b.width - 1;
  out.minDepth = out.maxDepth = static_cast<int16_t>(z);
  // Each row number counts once per column and each column number once per row. For Rect(20, 40,
  // 60, 100) the columns 20 to 79 add up to 2970, times 100 rows gives sum0 = 297000.
  int64_t sx = 0, sy = 0;
  for (int y = r.y; y < r.y + r.height; ++y) sy += int64_t(y) * r.width;
  for (int x = r.x; x < r.x + r.width; ++x) sx += int64_t(x) * r.height;
  out.sum0 = static_cast<int32_t>(sx), out.sum1 = static_cast<int32_t>(sy), out.sumDepth = z * r.area();
  // Has to come after the sums and the count, since the derived values, such as the means, are
  // worked out from them.
  out.UpdateDerived();
  return out;
}

// A confirmed track as the stage leaves it after its first frame, smoothed over the pixels of `r`
// at z (with the box `box` when given).
UserTrack& Track(Rig& rig, int id, const cv::Rect& r, int z, const cv::Rect& box = cv::Rect()) {
  // The list element is returned by reference, so a test can change it in place, as with age = 0,
  // and can append further tracks without losing the reference.
  const blob b = RectBlob(r, z, box);
  UserTrack& t = AppendTrack(Camera(), rig.params, rig.users, id, b);
  t.smoothed = b;
  t.confirmed = true;
  return t;
}

void Rig::Run(const Flat& f, bool single, cv::Point* selection) { Run(f.depth, f.bgr, f.labels, single, selection); }

// ---- users from the scene ------------------------------------------------------------------

TEST(TrackUser, PersonBecomesUserFiveActiveOnlyNearerThanUserThres) {
  struct Case {
    const char* userThres;
    bool active;
  };
  // The person stands at 700 mm: below 1200, hence active, and beyond 650, hence inactive. The
  // second case shows that the limit decides activity alone; the user is still created, confirmed
  // and labelled.
  for (const Case& c : {Case{"1200", true}, Case{"650", false}}) {
    SCOPED_TRACE(c.userThres);
    Rig rig(ParamMap{{"user_thres", c.userThres}}, nullptr);  // with the built-in cascade
    const ScenePlanes p = Scene().Render();
    for (int i = 0; i < 3; ++i) rig.Run(p);
    ASSERT_EQ(rig.Ids(), std::vector<int>{5});
    const UserTrack& u = *rig.User(5);
    EXPECT_TRUE(u.confirmed);
    EXPECT_TRUE(u.tracked_feature.IsValid());
    EXPECT_EQ(u.active, c.active);
    EXPECT_NEAR(u.smoothed.centerDepth, kPersonMm, 30);
    // The person's body (not the hand in front of it) carries the id.
    const cv::Mat torso = p.parts == kPartTorso;
    // Comparisons of cv::Mat give 0 or 255 per pixel, so the mask keeps torso pixels whose label
    // is not 5. Zero of them means that the whole torso was claimed.
    EXPECT_EQ(cv::countNonZero(torso & (rig.labels != 5)), 0);
  }
}

TEST(TrackUser, IdPersistsWhileThePersonMoves) {
  Rig rig;
  const SyntheticScene scene = Scene(SceneSequence::kMoving);
  for (int f = 0; f < 20; ++f) {
    SCOPED_TRACE(f);
    rig.Run(scene.Render(f));
    ASSERT_EQ(rig.Ids(), std::vector<int>{5});
    const UserTrack& u = *rig.User(5);
    EXPECT_TRUE(u.active);
    // The first frame has no earlier position to compare with, so motion is checked from the
    // second frame on.
    if (f > 0) {
      EXPECT_NEAR(u.motion_x, 3, 1);
      EXPECT_LE(std::abs(u.motion_x), 10);
    }
    const cv::Mat torso = scene.Render(f).parts == kPartTorso;
    EXPECT_EQ(cv::countNonZero(torso & (rig.labels != 5)), 0);
  }
}

TEST(TrackUser, EnteringPersonGetsIdSix) {
  BodySizes body;
  body.arms = body.hand = false;  // the two people then fit side by side
  const SyntheticScene scene =
      std::move(Scene(SceneSequence::kSecondPersonEnters).SecondPersonDepth(1000).Body(body));
  // The limit of 1200 lies above both depths, 700 mm for the first person and 1000 mm for the
  // second.
  Rig rig(ParamMap{{"check_user_thres", "1200"}});
  int firstWithSix = -1;
  // The frame in which user 6 first shows up is kept. Before it the list must be exactly {5}, and
  // from it on {5, 6} in each frame, so a user that flickers in and out fails the test.
  for (int f = 0; f < 44; ++f) {
    const ScenePlanes p = scene.Render(f);
    rig.Run(p);
    ASSERT_NE(rig.User(5), nullptr) << f;
    EXPECT_TRUE(rig.User(5)->active);
    if (firstWithSix < 0 && rig.User(6)) firstWithSix = f;
    if (firstWithSix >= 0) {
      ASSERT_EQ(rig.Ids(), (std::vector<int>{5, 6})) << f;
      EXPECT_TRUE(rig.User(6)->active);
      // The two masks are compared for inequality, so both a missed pixel of the second person and
      // a foreign pixel labelled 6 are counted.
      EXPECT_EQ(cv::countNonZero((p.truth == 6) != (rig.labels == 6)), 0) << f;
    } else {
      EXPECT_EQ(rig.Ids(), std::vector<int>{5}) << f;
    }
  }
  EXPECT_GT(firstWithSix, 0);
  EXPECT_LT(firstWithSix, 40);
}

TEST(TrackUser, SingleUserModeKeepsTheFirstUnlessALaterOneIsNearerByTheThreshold) {
  struct Case {
    const char* threshold;
    bool firstActive, secondActive;
  };
  // Users at 2000 and 1500 mm: 500 mm nearer.
  for (const Case& c : {Case{"1000", true, false}, Case{"500", false, true}}) {
    SCOPED_TRACE(c.threshold);
    // Raises the activity limit above both depths, so that the choice between the two users is
    // left to the single-user threshold.
    Rig rig(ParamMap{{"user_thres", "3000"}, {"single_user_z_diff_threshold", c.threshold}});
    const cv::Rect a(20, 40, 80, 150), b(220, 40, 80, 150);
    Track(rig, 5, a, 2000);
    Track(rig, 6, b, 1500);
    Flat f;
    f.Box(a, 2000, 5).Box(b, 1500, 6);
    // Both users stay in the list in single-user mode; what changes is which of them is active.
    rig.Run(f, true);
    ASSERT_EQ(rig.Ids(), (std::vector<int>{5, 6}));
    EXPECT_EQ(rig.User(5)->active, c.firstActive);
    EXPECT_EQ(rig.User(6)->active, c.secondActive);
  }
}

TEST(TrackUser, SelectionPointTogglesEnabled) {
  Rig rig;
  const cv::Rect a(100, 40, 80, 150);
  Track(rig, 5, a, 700);
  Flat f;
  f.Box(a, 700, 5);
  // Column 320 is the first one past the right edge, and (-1, -1) lies before the first pixel.
  // Neither may toggle a user or index a label outside the plane.
  cv::Point onUser(140, 100), outside(kW, 10), negative(-1, -1);
  rig.Run(f, false, &onUser);
  EXPECT_FALSE(rig.User(5)->enabled);
  rig.Run(f, false, &outside);
  rig.Run(f, false, &negative);
  // Still disabled after two points off the image. Had one of them toggled the user, it would be
  // enabled here.
  EXPECT_FALSE(rig.User(5)->enabled);
  EXPECT_FALSE(rig.User(5)->active);
  rig.Run(f, false, &onUser);
  EXPECT_TRUE(rig.User(5)->enabled);
  rig.Run(f);
  EXPECT_TRUE(rig.User(5)->active);
  // Single-user mode ignores the point.
  rig.Run(f, true, &onUser);
  EXPECT_TRUE(rig.User(5)->enabled);
}

TEST(TrackUser, MovingComponents) {
  Rig rig;
  // Four patches that come nearer than the wall: p carries label 5, r label 6, q the background
  // label 0, and s a foreground label 2. Each takes a different way through the movement check.
  const cv::Rect user(20, 40, 80, 150), p(140, 20, 20, 20), r(180, 20, 20, 20), q(220, 20, 20, 20),
      s(120, 100, 100, 100);
  Flat wall, moved;
  moved.Box(p, 600, 5).Box(r, 600, 6).Box(q, 600, 0).Box(s, 700, 2);

  // No call has ended with a user yet: nothing moves.
  rig.Run(wall);
  rig.Run(moved);
  EXPECT_EQ(rig.ComponentAt(r.x, r.y).movingCount, 0);
  EXPECT_FALSE(rig.ComponentAt(q.x, q.y).moving);

  Track(rig, 5, user, 700);
  Flat withUser = wall;
  // Copying a Flat copies matrix headers, and both scenes would share pixels. Without these
  // clones, Box would draw the user into the wall as well.
  withUser.labels = wall.labels.clone();
  withUser.depth = wall.depth.clone();
  withUser.Box(user, 700, 5);
  // This call ends with a user in the list, the condition for movement in the next one. It also
  // makes the planes without the four patches the previous frame.
  rig.Run(withUser);
  ASSERT_EQ(rig.Ids(), std::vector<int>{5});
  Flat next;
  next.Box(user, 700, 5).Box(p, 600, 5).Box(r, 600, 6).Box(q, 600, 0).Box(s, 700, 2);
  rig.Run(next);
  EXPECT_FALSE(rig.ComponentAt(p.x, p.y).moving) << "label 5 never moves";
  EXPECT_EQ(rig.ComponentAt(p.x, p.y).movingCount, 0);
  EXPECT_TRUE(rig.ComponentAt(r.x, r.y).moving);
  // The whole patch went from 2500 to 600 mm, so all of its 20 * 20 = 400 pixels count as moving.
  EXPECT_EQ(rig.ComponentAt(r.x, r.y).movingCount, r.area());
  EXPECT_TRUE(rig.ComponentAt(q.x, q.y).moving);
  // Both rejected as new users (the one too narrow, the other without a head): the label-0 one
  // stays 0, the label-2 one ends as unclaimed foreground.
  EXPECT_EQ(cv::countNonZero(rig.labels(q) != 0), 0);
  EXPECT_EQ(cv::countNonZero(rig.labels(s) != 4), 0);
  EXPECT_EQ(rig.Ids(), std::vector<int>{5});
}

TEST(TrackUser, UnseenUserIsDeletedAfterMaxAgePlusOneSteps) {
  Rig rig;
  rig.Run(Scene().Render());
  ASSERT_EQ(rig.Ids(), std::vector<int>{5});
  EXPECT_EQ(rig.User(5)->age, 25);
  const Flat wall;
  // Being seen sets the age to 25 and each call without the user takes one off. After 25 calls the
  // age is 0 and the user is still listed though inactive; the 26th call removes it.
  for (int i = 1; i <= 25; ++i) rig.Run(wall);
  ASSERT_EQ(rig.Ids(), std::vector<int>{5});
  EXPECT_EQ(rig.User(5)->age, 0);
  EXPECT_FALSE(rig.User(5)->active);
  rig.Run(wall);
  EXPECT_TRUE(rig.users.empty());
}

// User 6 stands between two users that are erased in the same walk over the list. Losing the
// position on an erase would skip it, and it would end without being marked seen or having its age
// refreshed.
TEST(TrackUser, DeletionInTheWalkLeavesTheNextUserToItsStep) {
  Rig rig;
  const cv::Rect gone(20, 40, 60, 150), stays(200, 40, 60, 150);
  Track(rig, 5, gone, 700).age = 0;
  Track(rig, 6, stays, 700);
  Track(rig, 7, cv::Rect(110, 40, 60, 150), 700).age = 0;
  Flat f;
  f.Box(stays, 700, 6);
  rig.Run(f);
  ASSERT_EQ(rig.Ids(), std::vector<int>{6});
  EXPECT_TRUE(rig.User(6)->seen);
  EXPECT_EQ(rig.User(6)->age, 25);
}

TEST(TrackUser, FaceTrackerFollowsEachUserWhenEnabled) {
  struct Case {
    const char* enabled;
    bool colour;
    int width;
  };
  // The width stays 0 unless both conditions hold: the parameter is on and the call brings a
  // colour image.
  for (const Case& c : {Case{"1", true, kW}, Case{"0", true, 0}, Case{"1", false, 0}}) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.colour);
    Rig rig(ParamMap{{"enable_face_tracker", c.enabled}});
    const ScenePlanes p = Scene().Render();
    rig.Run(p.depth, c.colour ? p.bgr : cv::Mat());
    ASSERT_EQ(rig.Ids(), std::vector<int>{5});
    EXPECT_EQ(rig.User(5)->face_tracker->Width(), c.width);
  }
}

TEST(TrackUser, PointPathUserIsInactiveOnItsFirstStepOnly) {
  Rig rig(ParamMap{{"enable_kalman_filter_point", "1"}});
  // With the point filter the first call creates the user but leaves it unconfirmed, without a
  // tracked feature. The age is already at its full 25, so the inactivity does not come from
  // ageing.
  rig.Run(Scene().Render());
  ASSERT_EQ(rig.Ids(), std::vector<int>{5});
  EXPECT_FALSE(rig.User(5)->confirmed);
  EXPECT_FALSE(rig.User(5)->active);
  EXPECT_EQ(rig.User(5)->age, 25);
  EXPECT_FALSE(rig.User(5)->tracked_feature.found);
  // The filter settles on the head from the second step.
  rig.Run(Scene().Render());
  const UserTrack& u = *rig.User(5);
  EXPECT_TRUE(u.confirmed);
  EXPECT_TRUE(u.active);
  // Both records have to be valid before their boxes are compared, because an empty box holds
  // extreme values instead of a position.
  ASSERT_TRUE(u.tracked_feature.IsValid() && u.depth_head.IsValid());
  EXPECT_NEAR(u.tracked_feature.box.left, u.depth_head.box.left, 3);
  EXPECT_NEAR(u.tracked_feature.box.right, u.depth_head.box.right, 3);
  EXPECT_NEAR(u.tracked_feature.box.top, u.depth_head.box.top, 3);
}

TEST(TrackUser, FaceDetectionRunsOnStepsThatAreMultiplesOfTheRate) {
  struct Case {
    bool colour;
    std::vector<int> runs;
  };
  // With rate 5 and steps 0 to 10 the detector runs at 0, 5 and 10, so the very first call is
  // included. Without a colour image it does not run at all.
  for (const Case& c : {Case{true, {0, 5, 10}}, Case{false, {}}}) {
    SCOPED_TRACE(c.colour);
    std::vector<int> runs;
    int step = 0;
    Rig rig(ParamMap{{"features_color_detection_rate", "5"}, {"enable_face_detection", "1"}},
            std::make_unique<ScriptedFaces>(&runs, &step, false));
    const ScenePlanes p = Scene().Render();
    // Drives the test's own counter from 0, in pace with the tracker's calls, so the recorded
    // values can be read as the tracker's steps.
    for (step = 0; step < 11; ++step) rig.Run(p.depth, c.colour ? p.bgr : cv::Mat());
    EXPECT_EQ(rig.Ids(), std::vector<int>{5});
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(TrackUser, FaceAloneCreatesAUserOnlyOnThePointPath) {
  for (const char* point : {"0", "1"}) {
    SCOPED_TRACE(point);
    std::vector<int> runs;
    int step = 0;
    Rig rig(ParamMap{{"enable_kalman_filter_point", point}}, std::make_unique<ScriptedFaces>(&runs, &step, true));
    // At 700 mm the block is 120 * 2.8 = 336 mm wide.
    const cv::Rect body(100, 40, 120, 200);  // person-sized, but a block without a head
    Flat f;
    f.Box(body, 700, 3);
    rig.Run(f);
    // The detector ran and reported its face in both cases, so the different outcome comes from
    // the path chosen by the parameter and not from a missing face.
    ASSERT_EQ(runs.size(), 1u);
    if (point[0] == '1') {
      ASSERT_EQ(rig.Ids(), std::vector<int>{5});
      EXPECT_TRUE(rig.User(5)->colour_face.IsValid());
      EXPECT_FALSE(rig.User(5)->depth_head.found);
      // With no head found in the depth, the face from the colour image becomes the user's
      // feature.
      EXPECT_EQ(rig.User(5)->feature, rig.User(5)->colour_face);
      EXPECT_EQ(cv::countNonZero(rig.labels(body) != 5), 0);
    } else {
      EXPECT_TRUE(rig.users.empty());
      EXPECT_EQ(cv::countNonZero(rig.labels(body) != 4), 0);
    }
  }
}

TEST(TrackUser, ComponentFarFromItsUserSplitsOff) {
  struct Case {
    cv::Rect split;
    bool deleted;
  };
  const cv::Rect user(20, 40, 60, 100);
  // 200 columns to the right at 700 mm: 560 mm away.
  for (const Case& c : {Case{cv::Rect(220, 40, 60, 100), true}, Case{cv::Rect(220, 40, 30, 50), false}}) {
    SCOPED_TRACE(c.deleted);
    Rig rig;
    Track(rig, 5, user, 700);
    Flat f;
    f.Box(c.split, 700, 5);
    rig.Run(f);
    // The split-off part is offered as a candidate for a new user. At 168 mm or 84 mm it is below
    // the 250 mm minimum and ends as unclaimed foreground, label 4.
    ASSERT_EQ(rig.tracker.Candidates().size(), 1u);
    EXPECT_EQ(cv::countNonZero(rig.labels(c.split) != 4), 0) << "rejected: too narrow";
    if (c.deleted) {
      EXPECT_TRUE(rig.users.empty());
    } else {
      ASSERT_EQ(rig.Ids(), std::vector<int>{5});
      const blob& s = rig.User(5)->smoothed;
      EXPECT_EQ(s.pixelCount, user.area() - c.split.area());
      // The sums are subtracted as they are, without clamping: 297000 for the user less 351750 for
      // the part gives -54750 over 4500 pixels. The expected mean is worked out the same way.
      EXPECT_EQ(s.mean0, (RectBlob(user, 700).sum0 - RectBlob(c.split, 700).sum0) / s.pixelCount);
      EXPECT_EQ(s.left, user.x) << "the box stays";
    }
  }
}

TEST(TrackUser, ComponentNearItsUserStaysWithIt) {
  Rig rig;
  // The user ends at column 159 and the part begins at 170, a gap of 10 columns or 28 mm at this
  // depth. The part is joined: 12 000 pixels are not needed, the blob counts 9000 + 400 = 9400.
  const cv::Rect user(100, 40, 60, 150), part(170, 60, 20, 20);
  Track(rig, 5, user, 700);
  Flat f;
  f.Box(user, 700, 5).Box(part, 700, 5);
  rig.Run(f);
  ASSERT_EQ(rig.Ids(), std::vector<int>{5});
  EXPECT_TRUE(rig.tracker.Candidates().empty());
  EXPECT_EQ(rig.User(5)->blob.pixelCount, user.area() + part.area());
  EXPECT_EQ(cv::countNonZero(rig.labels(part) != 5), 0);
}

TEST(TrackUser, RegionComponentIsAbsorbedByTheLaterUser) {
  struct Case {
    const char* share;
    int label;
  };
  // Both users have the same box around the component, so position does not favour either. With
  // the share at 0.1 the later user, 6, takes it; at 0.5 neither does and it ends as label 4.
  for (const Case& c : {Case{"0.1", 6}, Case{"0.5", 4}}) {
    SCOPED_TRACE(c.share);
    Rig rig(ParamMap{{"region_blob_expand", "60"}, {"region_check_component", c.share}});
    rig.tracker.SetUseWarpedUser(true);  // region components are then left to the region check
    // The shared box covers columns 50 to 249, while the users' pixels fill two strips at 60 to 99
    // and 200 to 239. The component at 140 to 160 touches neither strip.
    const cv::Rect box(50, 40, 200, 160), a(60, 40, 40, 160), b(200, 40, 40, 160), blob(140, 100, 21, 21);
    Track(rig, 5, a, 700, box);
    Track(rig, 6, b, 700, box);
    Flat f;
    f.Box(a, 700, 5).Box(b, 700, 6).Box(blob, 700, 2);
    rig.Run(f);
    ASSERT_EQ(rig.Ids(), (std::vector<int>{5, 6}));
    ASSERT_TRUE(rig.User(5)->active && rig.User(6)->active);
    EXPECT_EQ(cv::countNonZero(rig.labels(blob) != c.label), 0);
  }
}

TEST(TrackUser, UncertainUserFromTheBottomRowAfterTwentyEmptyCalls) {
  struct Case {
    int width, depth;
    bool found;
  };
  // At 700 mm the widths are 358 mm, 112 mm and 700 mm; the first is accepted, the others are too
  // narrow and too wide. The last case repeats the accepted column count at 900 mm and is refused.
  for (const Case& c : {Case{128, 700, true}, Case{40, 700, false}, Case{250, 700, false}, Case{128, 900, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.depth);
    Rig rig;
    // Rows 140 to 239, so the block reaches the last row of the image, where the search for an
    // uncertain user looks.
    const cv::Rect bottom(30, 140, c.width, 100);
    Flat f;
    f.Box(bottom, static_cast<int16_t>(c.depth), 3);
    for (int i = 1; i <= 20; ++i) {
      rig.Run(f);
      ASSERT_TRUE(rig.users.empty()) << i;
    }
    // The user appears in call 21, after 20 calls that ended without one. Call 22 checks that it
    // is kept with the same id and a full age.
    for (int i = 21; i <= 22; ++i) {
      rig.Run(f);
      if (!c.found) {
        EXPECT_TRUE(rig.users.empty());
        continue;
      }
      ASSERT_EQ(rig.Ids(), std::vector<int>{5}) << i;
      const UserTrack& u = *rig.User(5);
      EXPECT_EQ(u.uncertain, 1);
      EXPECT_TRUE(u.active);
      EXPECT_EQ(u.age, 25);
      EXPECT_EQ(u.smoothed.pixelCount, bottom.area());
      EXPECT_EQ(cv::countNonZero(rig.labels(bottom) != 5), 0);
    }
  }
}

// ---- bad input and construction ----------------------------------------------------------------

TEST(TrackUser, RateOfZeroFailsConstruction) {
  for (const char* key : {"closest_cc_check_rate", "features_color_detection_rate"}) {
    SCOPED_TRACE(key);
    // A remainder by 0 is undefined in C++ while one by -3 is not, so the constructor refuses zero
    // and accepts the negative rate.
    EXPECT_THROW(TrackUser(Camera(), StageParams({{key, "0"}})), std::invalid_argument);
    EXPECT_NO_THROW(TrackUser(Camera(), StageParams({{key, "-3"}})));
  }
  ParamMap missing = StageParams();
  // A missing key is an error of another type than a bad value: there is no silent default to fall
  // back on.
  missing.erase("user_warped_depth_difference_threshold_in_mm");
  EXPECT_THROW(TrackUser(Camera(), missing), std::out_of_range);
}

TEST(TrackUser, PlanesOfOtherSizesAreRefusedBeforeAnythingChanges) {
  Rig rig;
  const ScenePlanes p = Scene().Render();
  cv::Mat labels = PreprocessorLabels(p.depth);
  // A deep copy to compare with at the end; a plain assignment would share the pixels and could
  // never differ.
  const cv::Mat before = labels.clone();
  const cv::Mat small(kH - 1, kW, CV_16SC1, cv::Scalar(700));
  const cv::Mat smallBgr(kH, kW - 1, CV_8UC3);
  const cv::Mat wrongType(kH, kW, CV_16UC1, cv::Scalar(0));
  // Calls the tracker directly. Rig::Run would hand it clones and expect a return of 0, which
  // would hide a write to the labels made before the throw.
  auto call = [&](const cv::Mat& depth, cv::Mat& l, const cv::Mat* ir, const cv::Mat& bgr, const cv::Mat& inverse) {
    rig.tracker.Track(depth, inverse, l, 0, rig.users, false, nullptr, ir, bgr, nullptr);
  };
  cv::Mat smallLabels(kH, kW - 2, CV_32SC1, cv::Scalar(3));
  // Each of the five calls spoils one plane and leaves the others good, so each check is reached
  // on its own: depth, labels, colour, infrared type, and the inverse depth with 5 rows instead of
  // 240.
  EXPECT_THROW(call(small, labels, nullptr, p.bgr, cv::Mat()), std::invalid_argument);
  EXPECT_THROW(call(p.depth, smallLabels, nullptr, p.bgr, cv::Mat()), std::invalid_argument);
  EXPECT_THROW(call(p.depth, labels, nullptr, smallBgr, cv::Mat()), std::invalid_argument);
  EXPECT_THROW(call(p.depth, labels, &wrongType, p.bgr, cv::Mat()), std::invalid_argument);
  EXPECT_THROW(call(p.depth, labels, nullptr, p.bgr, cv::Mat(kH, kW, CV_32FC1).rowRange(0, 5)),
               std::invalid_argument);
  EXPECT_EQ(cv::countNonZero(labels != before), 0);
  EXPECT_TRUE(rig.users.empty());
  // The frame counter has not moved either, so a refused call does not shift the steps on which
  // the rate-driven work runs.
  EXPECT_EQ(rig.tracker.FrameCount(), 0);
}

TEST(TrackUser, WarpedUsersReplaceTheListAndOthersAreIgnored) {
  int warnings = 0, counts = 0;
  std::string lastCount;
  // The message with the number of users is sent at the lowest level, 0, so the component has to
  // be opened down to trace. The end of the test sets it back to info.
  vmo::logapi::SetSeverityComponent("velmora_api", vmo::logapi::trace);
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int level, std::string_view text) {
    if (channel != "velmora_api") return;
    if (level == 3) ++warnings;
    // The text arrives as a view, so it is copied into a string to be read after the callback has
    // returned.
    if (level == 0 && text.starts_with("Number of users: ")) ++counts, lastCount = std::string(text);
  });
  Rig rig;
  const cv::Rect person(100, 40, 80, 150), other(200, 40, 60, 150);
  // A track that is in neither the warped labels nor the depth scene. It has to be gone after the
  // call, which shows that the list is replaced and not merged.
  Track(rig, 9, cv::Rect(0, 0, 30, 30), 700);
  Flat f;
  f.Box(person, 700, 3).Box(other, 705, 3);
  vmo::WarpedUser warped;
  warped.labels = cv::Mat(kH, kW, CV_32SC1, cv::Scalar(0));
  warped.labels(person).setTo(7);
  warped.labels(other).setTo(5);
  warped.depth = f.depth.clone();
  cv::Mat labels = f.labels.clone(), depth = f.depth.clone();
  rig.tracker.Track(depth, cv::Mat(), labels, 0, rig.users, false, nullptr, nullptr, f.bgr, &warped);
  EXPECT_TRUE(rig.tracker.UseWarpedUser());
  // Person 7 lies to the left of 5, yet 5 comes first: the list follows the ids and not the
  // position in the image.
  ASSERT_EQ(rig.Ids(), (std::vector<int>{5, 7}));
  EXPECT_TRUE(rig.User(7)->confirmed);
  EXPECT_EQ(rig.User(7)->smoothed.pixelCount, person.area());
  EXPECT_EQ(cv::countNonZero(labels(person) != 7), 0);
  EXPECT_EQ(cv::countNonZero(labels(other) != 5), 0);

  vmo::WarpedUser small;
  // One column short of the frame. Such a warped user costs one warning, and tracking goes on from
  // the list and the labels passed in.
  small.labels = cv::Mat(kH, kW - 1, CV_32SC1, cv::Scalar(8));
  small.depth = cv::Mat(kH, kW - 1, CV_16SC1, cv::Scalar(700));
  // The first call wrote into the labels, so they are built anew, this time with the ids of the
  // two existing users, since the warped planes will not supply them.
  labels = f.labels.clone();
  labels(person).setTo(7);
  labels(other).setTo(5);
  rig.tracker.Track(depth, cv::Mat(), labels, 0, rig.users, false, nullptr, nullptr, f.bgr, &small);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(rig.Ids(), (std::vector<int>{5, 7}));
  vmo::logapi::RemoveRecordSink(sink);
  vmo::logapi::SetSeverityComponent("velmora_api", vmo::logapi::info);
  // One message per call, also for the call whose warped user was ignored.
  EXPECT_EQ(counts, 2);
  EXPECT_EQ(lastCount, "Number of users: 2");
}

}  // namespace

namespace {

// ---- the depth process with the tracking stage -------------------------------------------------

struct ProcessRig {
  // The address passed on is that of the member, not of the parameter with the same name, which
  // may be a temporary that ends with the declaration. The member is therefore declared ahead of
  // the process.
  explicit ProcessRig(const ParamMap& overrides = {})
      : overrides(overrides), process(Camera(), &this->overrides),
        aligned(kH, kW, CV_16SC1), alignedIr(kH, kW, CV_16SC1) {}
  void Run(const ScenePlanes& p) {
    ASSERT_EQ(process.RefineDepth(p.depth, p.infrared, p.uv, cv::Mat(), p.bgr, cv::Mat(), false, nullptr, users,
                                  preOut, aligned, alignedIr, firstUser, vmo::FrameMode{0}, true, false),
              0);
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const UserTrack& u : process.GetUserList()) ids.push_back(u.id);
    return ids;
  }
  ParamMap overrides;
  DepthProcessTypical process;
  std::vector<vmo::userInfo> users;
  cv::Mat preOut, aligned, alignedIr, firstUser;
};

// The tracked people's pixels carry their ids, the others' 4.
void ExpectLabels(const ScenePlanes& p, const cv::Mat& labels, const std::vector<int>& tracked) {
  // A person missing from this frame gives an empty mask and passes, so the same check serves
  // frames with one person and with two.
  for (int id : {5, 6}) {
    const bool isTracked = std::find(tracked.begin(), tracked.end(), id) != tracked.end();
    // The pre-processor drops a lone corner pixel here and there.
    EXPECT_LE(cv::countNonZero((p.truth == id) & (labels != (isTracked ? id : 4))), 2) << id;
  }
}

TEST(TrackUser, RefineDepthKeepsAStableUserListWhileUsersComeAndGo) {
  BodySizes body;
  body.arms = body.hand = false;
  {
    SCOPED_TRACE("moving, then gone, then back");
    // With a maximum age of 2 the user lasts through two empty frames and is removed in the third,
    // which is why three are run below.
    ProcessRig rig(ParamMap{{"user_max_age", "2"}});
    const SyntheticScene scene = std::move(Scene(SceneSequence::kMoving).Body(body));
    for (int f = 0; f < 6; ++f) {
      const ScenePlanes p = scene.Render(f);
      rig.Run(p);
      ASSERT_EQ(rig.Ids(), std::vector<int>{5}) << f;
      EXPECT_TRUE(rig.process.GetUserList().front().active);
      ExpectLabels(p, rig.process.GetDepthRegion(), {5});
    }
    ScenePlanes empty = scene.Render(0);
    // Puts the wall everywhere in the depth. Infrared and colour still show the person, so the
    // user has to vanish on the depth alone.
    empty.depth.setTo(2500);
    for (int f = 0; f < 3; ++f) rig.Run(empty);
    EXPECT_TRUE(rig.Ids().empty());
    rig.Run(scene.Render(6));
    // Id 5 was given up with the deleted user and is handed out again to the person who returns.
    EXPECT_EQ(rig.Ids(), std::vector<int>{5});
  }
  {
    SCOPED_TRACE("entering");
    ProcessRig rig(ParamMap{{"check_user_thres", "1200"}});
    const SyntheticScene scene =
        std::move(Scene(SceneSequence::kSecondPersonEnters).SecondPersonDepth(1000).Body(body));
    bool six = false;
    for (int f = 24; f < 36; ++f) {
      const ScenePlanes p = scene.Render(f);
      rig.Run(p);
      // Latched before the comparison: the frame that brings the second user must already read {5,
      // 6}, and no later frame may fall back to {5}.
      six = six || rig.Ids().size() == 2;
      ASSERT_EQ(rig.Ids(), (six ? std::vector<int>{5, 6} : std::vector<int>{5})) << f;
      ExpectLabels(p, rig.process.GetDepthRegion(), rig.Ids());
    }
    EXPECT_TRUE(six);
  }
}

// ---- the feature tracker's own steps -----------------------------------------------------------

TEST(UserFeatureTracker, CandidateSizeAndDepthExtent) {
  struct Case {
    int width, z, far;
    bool variance, pass;
  };
  // fx 250: 200 columns at 1000 mm are 800 mm, 50 columns 200 mm (below 250). 300 columns at
  // 30000 mm are 36000 mm, past 16 bits. A few pixels 1500 mm behind the rest pass only by the
  // variance check.
  for (const Case& c : {Case{200, 1000, 1000, false, true}, Case{50, 1000, 1000, false, false},
                        Case{300, 30000, 30000, false, true}, Case{200, 1000, 2500, false, false},
                        Case{200, 1000, 2500, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.z << " " << c.far << " " << c.variance);
    UserFeatureTracker ft(Camera(), StageParams({{"check_user_depth_variance", c.variance ? "1" : "0"}}),
                          std::make_unique<NoFaces>());
    const cv::Rect r(10, 20, c.width, 100);
    cv::Mat depth(kH, kW, CV_16SC1, cv::Scalar(0)), map(kH, kW, CV_32SC1, cv::Scalar(0));
    depth(r).setTo(c.z);
    map(r).setTo(9);
    // Nine pixels at the far depth. The blob's maximum depth is set to match below, while its mean
    // stays that of the other pixels.
    depth(cv::Rect(r.x, r.y, 3, 3)).setTo(c.far);
    blob b = RectBlob(r, c.z);
    b.maxDepth = static_cast<int16_t>(c.far);
    b.right = r.x + r.width;  // the sizes are measured over right - left
    EXPECT_EQ(ft.CheckUserCandidate(b, 9, depth, map), c.pass);
  }
}

TEST(UserFeatureTracker, DisconnectedHeadIsMergedAcrossTheGap) {
  const ParamMap params = StageParams({{"merge_disconnected_head_components", "1"}});
  // Built without the whole stage, so the labelling that the stage would normally run has to be
  // done by hand before the merge.
  UserFeatureTracker ft(Camera(), params, std::make_unique<NoFaces>());
  DepthConnectedComponent cc(kW, kH);
  cc.ReadParams(params);
  Flat f;
  const cv::Rect head(150, 50, 20, 30), body(120, 100, 80, 140), gap(150, 80, 20, 20);
  f.Box(head, 690, 3).Box(body, 700, 5);
  // The merge works on components, so they must exist first. Head and body are separate here, with
  // 20 rows of wall between them.
  cc.Run(f.depth, cv::Mat(), f.labels, nullptr);

  std::list<UserTrack> users;
  UserTrack& u = AppendTrack(Camera(), params, users, 5, RectBlob(body, 700));
  u.smoothed = u.blob;
  u.tracked_feature.found = true;
  // The box is 30 rows high. With the window reaching 59 rows above row 100, the search starts at
  // row 41, and the head's top at 50 lies inside it.
  u.tracked_feature.box.top = 100, u.tracked_feature.box.bottom = 130;
  u.tracked_feature.box.left = 140, u.tracked_feature.box.right = 180;
  // 250 mm at 700 mm are 89 rows: the window reaches 59 rows above the box.
  ft.MergeDisconnectedHead(users, f.depth, f.labels, cc);

  const int32_t headRoot = cc.ComponentIndex()[size_t(head.y) * kW + head.x];
  // The head's component takes the user's label, and the gap pixels are given that label, the
  // body's depth of 700 and the head's component number, so head and body now connect.
  EXPECT_EQ(cc.Components()[headRoot].label, 5);
  EXPECT_EQ(cv::countNonZero(f.labels(gap) != 5), 0);
  EXPECT_EQ(cv::countNonZero(f.depth(gap) != 700), 0);
  EXPECT_EQ(cc.ComponentIndex()[size_t(gap.y) * kW + gap.x], headRoot);
  // Columns without the head keep the wall.
  EXPECT_EQ(f.labels.at<int32_t>(gap.y, gap.x - 1), 0);
  // Body and head add up to 11200 + 600 = 11800 pixels; the 400 filled pixels of the gap are not
  // counted.
  EXPECT_EQ(u.smoothed.pixelCount, body.area() + head.area());
  EXPECT_EQ(u.smoothed.top, head.y);
  EXPECT_EQ(u.tracked_feature.box.top, gap.y) << "the highest row labelled with the user";
  EXPECT_TRUE(u.tracked_feature.found);

  // A user without depth sizes no window.
  UserTrack& flat = AppendTrack(Camera(), params, users, 6, blob());
  flat.tracked_feature = u.tracked_feature;
  // Turning millimetres into rows divides by the depth, which is 0 for this user. Its feature has
  // to come through the call unchanged.
  const FeatureRecord before = flat.tracked_feature;
  ft.MergeDisconnectedHead(users, f.depth, f.labels, cc);
  EXPECT_EQ(flat.tracked_feature, before);
}

}  // namespace
