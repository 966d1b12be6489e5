// User detector: creation through the matcher and segment table, motion, ids and removal, the
// depth gate, moving background, gestures, the per-user depth history and refused input; the
// density and confidence filters over its users.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdexcept>
#include <vector>

#include "Silhouette.h"
#include "legacy/BlobMotionHistory.h"
#include "legacy/DepthConfidenceFilter.h"
#include "legacy/DepthPixelHistory.h"
#include "legacy/DepthSegmentTable.h"
#include "legacy/DepthView.h"
#include "legacy/SegmentDensityFilter.h"
#include "legacy/UserDepthMatcher.h"
#include "legacy/UserDetector.h"
#include "ue/UE_Config.h"

using shape_test::PersonShape;
using shape_test::Silhouette;

namespace {

constexpr float kDetectorFocal = 285.0f;
constexpr int32_t kPainted = 2;  // the silhouette's own label: what the matcher predicts for user 2

cv::Mat View(std::span<const int16_t> plane, int width, int height) {
  return cv::Mat(height, width, CV_16SC1, const_cast<int16_t*>(plane.data()));
}

// The stage's chain around the detector at one size: pixel history, matcher, segment table.
class Chain {
public:
  Chain(int width, int height, UE_Config config) : cfg(config), width_(width), height_(height) {
    history.Init(width, height, &cfg);
    matcher.Init(width, height, &cfg);
    table.Init(width, height, &cfg);
    detector.Init(width, height, &cfg, kDetectorFocal, kDetectorFocal);
    labels.assign(size_t(width) * height, 0);
  }

  // The matcher labels the frame from the listed users, then segments and detector run.
  void Matched(Silhouette& scene) {
    const DepthPlanes planes = scene.Planes();
    matcher.Classify(View(planes.depth, width_, height_), labels, history, detector.UserCount(), detector.Users());
    Detect(planes);
  }
  // The frame with the matcher's prediction drawn from the scene: a painted pixel goes to the
  // first listed user whose box holds its column, else it is unmatched foreground (1).
  // With whole set, every painted pixel goes to the first user.
  void Predicted(Silhouette& scene, bool whole = false) {
    const DepthPlanes planes = scene.Planes();
    const std::span<const int32_t> painted = scene.Labels();
    for (size_t i = 0; i < painted.size(); ++i) {
      labels[i] = 0;
      if (painted[i] != kPainted) continue;
      const int x = int(i % size_t(width_));
      labels[i] = 1;
      for (const DetectedUser* u = detector.Users(); u; u = u->next)
        if (whole || (x >= u->smoothed.left && x <= u->smoothed.right)) {
          labels[i] = u->id;
          break;
        }
    }
    Detect(planes);
  }
  void Detect(const DepthPlanes& planes) {
    table.Build(View(planes.depth, width_, height_), View(planes.infrared, width_, height_), labels);
    detector.Run(planes, labels, output, table, history);
  }
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (const DetectedUser* u = detector.Users(); u; u = u->next) ids.push_back(u->id);
    return ids;
  }
  int32_t Label(int x, int y) const { return labels[size_t(y) * width_ + x]; }

  UE_Config cfg;
  DepthPixelHistory history;
  UserDepthMatcher matcher;
  DepthSegmentTable table;
  UserDetector detector;
  std::vector<int32_t> labels;
  std::vector<userInfo> output;

private:
  int width_, height_;
};

UE_Config NoInfrared() {
  UE_Config cfg;
  cfg.use_ir = false;
  return cfg;
}

// Full matching on every frame.
UE_Config EveryFrame() {
  UE_Config cfg = NoInfrared();
  cfg.segment_match_interval = 1;
  return cfg;
}

Silhouette PersonAtDepth(int16_t depth = 1500, PersonShape shape = {}, int width = 320) {
  Silhouette s(width, 240, depth, kDetectorFocal, kPainted);
  s.Person(shape);
  return s;
}

Silhouette Wall(int width = 320) { return Silhouette(width, 240, 1500, kDetectorFocal, kPainted); }

}  // namespace

TEST(UserDetector, FirstFullMatchCreatesAnArmedUserFromThePerson) {
  Chain c(320, 240, NoInfrared());
  Silhouette person = PersonAtDepth();
  c.Matched(person);
  ASSERT_EQ(c.Ids(), std::vector<int32_t>{2});
  const DetectedUser& u = *c.detector.Users();
  EXPECT_TRUE(u.established);
  EXPECT_TRUE(u.armed);
  EXPECT_TRUE(u.inside);
  EXPECT_EQ(u.gateDepth, 2000);
  EXPECT_EQ(u.smoothed.meanDepth, 1500);
  ASSERT_EQ(c.output.size(), 1u);
  EXPECT_EQ(c.output[0].id, 2);
  EXPECT_TRUE(c.output[0].isNew);
  EXPECT_FALSE(c.output[0].entered);
  EXPECT_TRUE(c.output[0].windowValid[0]);  // the head from the creating classification
  EXPECT_EQ(c.Label(160, 150), 2);
  EXPECT_EQ(c.Label(5, 5), 1);  // the wall is too far to start a user
  EXPECT_EQ(c.detector.FrameCounter(), 1);

  // The next frame keeps the user, no longer new.
  c.Matched(person);
  ASSERT_EQ(c.output.size(), 1u);
  EXPECT_FALSE(c.output[0].isNew);
}

TEST(UserDetector, MotionIsTheLimitedDifferenceOfTheMeans) {
  struct Case {
    const char* name;
    int shiftX;
    int16_t depth;
    int32_t x, z;
  };
  for (const Case k : {Case{"25 px right", 25, 1500, 10, 0}, Case{"25 px left", -25, 1500, -10, 0},
                       Case{"80 mm nearer", 0, 1420, 0, -50}, Case{"5 px right", 5, 1500, 5, 0}}) {
    SCOPED_TRACE(k.name);
    UE_Config cfg = EveryFrame();
    Chain c(320, 240, cfg);
    Silhouette first = PersonAtDepth();
    c.Matched(first);
    PersonShape moved;
    moved.centerX += k.shiftX;
    Silhouette second = PersonAtDepth(k.depth, moved);
    c.Matched(second);
    ASSERT_EQ(c.Ids(), std::vector<int32_t>{2});
    const DetectedUser& u = *c.detector.Users();
    EXPECT_EQ(u.motionX, k.x);
    EXPECT_EQ(u.motionY, 0);
    EXPECT_EQ(u.motionZ, k.z);
  }
}

TEST(UserDetector, BetweenFullMatchesForegroundStartsNoUser) {
  Chain c(320, 240, NoInfrared());
  Silhouette wall = Wall();
  c.Matched(wall);  // frame 0: the full match finds nobody
  Silhouette person = PersonAtDepth();
  for (int frame = 1; frame < 3; ++frame) {
    c.Matched(person);
    EXPECT_EQ(c.detector.UserCount(), 0);
    EXPECT_EQ(c.Label(160, 150), 1);
  }
  c.Matched(person);  // frame 3: full match
  EXPECT_EQ(c.Ids(), std::vector<int32_t>{2});
}

TEST(UserDetector, IdsAndRemoval) {
  UE_Config cfg = NoInfrared();
  cfg.user_keep_frames = 2;
  Chain c(640, 240, cfg);
  auto people = [](std::initializer_list<int> centres) {
    Silhouette s(640, 240, 1500, kDetectorFocal, kPainted);
    for (int x : centres) s.Person({.centerX = x});
    return s;
  };
  Silhouette four = people({80, 240, 400, 560});
  c.Predicted(four);
  ASSERT_EQ(c.Ids(), (std::vector<int32_t>{2, 3, 4, 5}));

  // Users 3 and 4 leave: kept through two unseen frames, removed on the third.
  Silhouette two = people({80, 560});
  for (int f = 0; f < 3; ++f) {
    c.Predicted(two);
    EXPECT_EQ(c.detector.UserCount(), f < 2 ? 4 : 2) << "frame " << f;
  }
  ASSERT_EQ(c.Ids(), (std::vector<int32_t>{2, 5}));

  // A newcomer, at the next full match, takes the largest id + 1.
  Silhouette three = people({80, 320, 560});
  do c.Predicted(three);
  while (c.detector.UserCount() < 3 && c.detector.FrameCounter() < 10);
  EXPECT_EQ(c.Ids(), (std::vector<int32_t>{2, 5, 6}));

  // Once everyone has gone the ids start again at 2.
  Silhouette empty = people({});
  for (int f = 0; f < 3; ++f) c.Predicted(empty);
  EXPECT_EQ(c.detector.UserCount(), 0);
  Silhouette one = people({320});
  do c.Predicted(one);
  while (c.detector.UserCount() < 1 && c.detector.FrameCounter() < 20);
  EXPECT_EQ(c.Ids(), std::vector<int32_t>{2});
}

TEST(UserDetector, AnUnseenUserIsRemovedOnTheTwentySixthFrame) {
  Chain c(320, 240, NoInfrared());
  Silhouette person = PersonAtDepth();
  c.Matched(person);
  ASSERT_EQ(c.detector.UserCount(), 1);
  Silhouette wall = Wall();
  for (int frame = 1; frame <= 26; ++frame) {
    c.labels.assign(c.labels.size(), 0);
    c.Detect(wall.Planes());
    EXPECT_EQ(c.detector.UserCount(), frame < 26 ? 1 : 0) << "unseen frame " << frame;
  }
}

TEST(UserDetector, DepthLimitsOfCreationAndOutput) {
  for (const int16_t depth : {int16_t(1990), int16_t(2000), int16_t(2400)}) {
    SCOPED_TRACE(depth);
    Chain c(320, 240, NoInfrared());
    Silhouette person = PersonAtDepth(depth);
    c.Matched(person);
    EXPECT_EQ(c.detector.UserCount(), depth < 2000 ? 1 : 0);
  }

  // A user that steps back to 2000 mm stays tracked but is no longer output.
  UE_Config cfg = EveryFrame();
  Chain c(320, 240, cfg);
  Silhouette near = PersonAtDepth();
  c.Predicted(near);
  ASSERT_EQ(c.output.size(), 1u);
  Silhouette far = PersonAtDepth(2000);
  c.Predicted(far);  // inside is decided on the previous smoothed blob
  EXPECT_EQ(c.output.size(), 1u);
  for (int f = 0; f < 3; ++f) {
    c.Predicted(far);
    EXPECT_EQ(c.detector.UserCount(), 1);
    EXPECT_TRUE(c.output.empty());
  }
  EXPECT_EQ(c.detector.Users()->smoothed.meanDepth, 2000);
  EXPECT_FALSE(c.detector.Users()->inside);
}

TEST(UserDetector, MovingBackgroundInsideTheBoxJoinsTheUser) {
  // A block beside the head, inside the user's box, 100 mm nearer: 209 mm from the user.
  for (const bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "still");
    UE_Config cfg = EveryFrame();
    Chain c(320, 240, cfg);
    Silhouette before = PersonAtDepth(), after = PersonAtDepth();
    after.Patch({115, 45, 20, 20}, 1400);
    if (!moving) before.Patch({115, 45, 20, 20}, 1400);  // already there on the previous frame
    c.Predicted(before);
    ASSERT_EQ(c.detector.UserCount(), 1);
    c.Predicted(after);
    EXPECT_EQ(c.Label(120, 50), moving ? 2 : 0);
    EXPECT_EQ(c.Label(160, 150), 2);
  }
}

TEST(UserDetector, GesturesArmAndDisarm) {
  for (const bool follows : {false, true}) {
    SCOPED_TRACE(follows ? "gate follows the user" : "fixed gate");
    UE_Config cfg = EveryFrame();
    cfg.gesture_arming = true;
    cfg.gesture_disarming = true;
    cfg.gate_follows_user = follows;
    cfg.reclassify_interval = 1;
    Chain c(320, 240, cfg);
    auto frame = [&](bool first, bool second, int armTop) {
      PersonShape shape;
      Silhouette s(320, 240, 1500, kDetectorFocal, kPainted);
      s.Person(shape);
      const int leftArm = shape.centerX - shape.torsoWidth / 2 - shape.armGap - shape.armWidth;
      const int rightArm = shape.centerX + shape.torsoWidth / 2 + shape.armGap;
      if (first) s.Fill({leftArm, armTop, shape.armWidth, shape.armBottom - armTop + 1});
      if (second) s.Fill({rightArm, armTop, shape.armWidth, shape.armBottom - armTop + 1});
      c.Predicted(s, true);
    };
    frame(false, false, 0);
    ASSERT_EQ(c.detector.UserCount(), 1);
    const DetectedUser& u = *c.detector.Users();
    EXPECT_FALSE(u.armed);
    EXPECT_TRUE(c.output.empty());
    // The second hand climbs 10 px a frame; its window trails by a quarter. The windows from the
    // head's middle up (65, 55, 45, 35) are the four the analyzer needs.
    int armedAt = -1;
    for (int top = 80; top >= 20 && !u.armed; top -= 10) {
      frame(false, true, top);
      if (u.armed) armedAt = top;
    }
    EXPECT_EQ(armedAt, 20);
    EXPECT_EQ(u.windows[2].centerY, 35);
    EXPECT_EQ(u.gateDepth, follows ? 1750 : 2000);
    frame(false, false, 0);  // inside turns on: entered
    ASSERT_EQ(c.output.size(), 1u);
    EXPECT_TRUE(c.output[0].entered);
    frame(false, false, 0);
    ASSERT_EQ(c.output.size(), 1u);
    EXPECT_FALSE(c.output[0].entered);
    int disarmedAt = -1;
    for (int top = 80; top >= 20 && u.armed; top -= 10) {
      frame(true, false, top);
      if (!u.armed) disarmedAt = top;
    }
    EXPECT_EQ(disarmedAt, 20);
    EXPECT_TRUE(c.output.empty());
  }
}

TEST(UserDepthHistory, LearnsDecaysAndClears) {
  UE_Config cfg;
  UserDepthHistory h;
  h.Init(4, 1, &cfg);
  std::vector<int16_t> depth{1000, 1000, 1000, 1000};
  DepthPlanes planes{depth, depth, depth, depth};
  std::vector<int32_t> mine{2, 2, 2, 2};
  h.Update(planes, mine, 2);
  EXPECT_EQ(h.valid[0], 1);
  EXPECT_FLOAT_EQ(h.confidence[0], 0.25f);
  for (int f = 0; f < 3; ++f) h.Update(planes, mine, 2);
  EXPECT_FLOAT_EQ(h.confidence[0], 1.0f);
  // A far jump loses a step and blends the stored depth three quarters toward the new one.
  depth[3] = 1200;
  h.Update(planes, mine, 2);
  EXPECT_FLOAT_EQ(h.confidence[3], 0.75f);
  EXPECT_EQ(h.depth[3], 1150);
  depth[3] = 1000;
  h.Update(planes, mine, 2);

  // Pixel 0 goes to nobody, pixel 1 to another user, pixel 2 to no depth.
  const std::vector<int32_t> gone{0, 3, -1, 2};
  int clearedNobody = 0, clearedOther = 0;
  for (int f = 1; f <= 9; ++f) {
    h.Update(planes, gone, 2);
    if (!clearedNobody && !h.valid[0]) clearedNobody = f;
    if (!clearedOther && !h.valid[1]) clearedOther = f;
  }
  EXPECT_EQ(clearedNobody, 5);
  EXPECT_EQ(clearedOther, 9);
  EXPECT_FALSE(h.valid[2]);
  EXPECT_TRUE(h.valid[3]);
  EXPECT_EQ(h.depth[0], 0);
  EXPECT_FLOAT_EQ(h.confidence[1], 0.0f);
}

TEST(UserDepthHistory, ClearAroundSkipsTheLastRowAndColumnOfTheBox) {
  UE_Config cfg;
  cfg.history_clear_radius = 1;
  const int w = 8, h = 6;
  std::vector<int16_t> depth(w * h, 1000);
  const DepthPlanes planes{depth, depth, depth, depth};
  std::vector<int32_t> all(w * h, 2);
  auto learned = [&] {
    UserDepthHistory d;
    d.Init(w, h, &cfg);
    d.Update(planes, all, 2);
    return d;
  };
  // One segment pixel at (5, 4) in a box whose last row and column hold it: nothing is cleared.
  std::vector<int32_t> segments(w * h, 0);
  segments[4 * w + 5] = 7;
  UserDepthHistory d = learned();
  d.ClearAround(planes, segments, 7, 1, 4, 1, 5);
  for (int i = 0; i < w * h; ++i) EXPECT_TRUE(d.valid[i]) << i;
  // With the box one larger the pixel is visited: its window (r before, r - 1 after) is cleared.
  d.ClearAround(planes, segments, 7, 1, 5, 1, 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(d.valid[y * w + x], !(x == 4 || x == 5) || !(y == 3 || y == 4)) << x << "," << y;
  // Farther history (behind the segment, past the tolerance) survives; nearer history goes.
  UserDepthHistory n = learned();
  std::vector<int16_t> nearDepth(w * h, 900), farDepth(w * h, 1100);
  n.ClearAround({nearDepth, nearDepth, nearDepth, nearDepth}, segments, 7, 0, h, 0, w);
  EXPECT_TRUE(n.valid[4 * w + 5]);
  n.ClearAround({farDepth, farDepth, farDepth, farDepth}, segments, 7, 0, h, 0, w);
  EXPECT_FALSE(n.valid[4 * w + 5]);
  // A box reaching past the picture is clipped.
  n.ClearAround(planes, segments, 7, -5, h + 5, -5, w + 5);
}

TEST(UserDetector, RefusesInputOfAnotherSizeAndTouchesEveryEdge) {
  UE_Config cfg = NoInfrared();
  Chain c(320, 240, cfg);
  Silhouette small(160, 120, 1500, kDetectorFocal, kPainted);
  small.Person({.centerX = 80, .headTop = 10, .bottom = 110});
  const DepthPlanes planes = small.Planes();
  std::vector<int32_t> labels(160 * 120, 1);
  EXPECT_THROW(c.detector.Run(planes, labels, c.output, c.table, c.history), std::invalid_argument);
  UserDetector idle;
  Silhouette any = PersonAtDepth();
  EXPECT_THROW(idle.Run(any.Planes(), c.labels, c.output, c.table, c.history), std::logic_error);
  EXPECT_THROW(idle.Init(0, 240, &cfg, kDetectorFocal, kDetectorFocal), std::invalid_argument);
  UserDetector released;
  released.Init(320, 240, &cfg, kDetectorFocal, kDetectorFocal);
  released.Release();
  EXPECT_THROW(released.Run(any.Planes(), c.labels, c.output, c.table, c.history), std::logic_error);

  // A user whose box touches every edge of the picture: clearing, trackers and history stay inside.
  UE_Config every = EveryFrame();
  every.reclassify_interval = 1;
  Chain e(320, 240, every);
  Silhouette person = PersonAtDepth();
  e.Predicted(person);
  ASSERT_EQ(e.detector.UserCount(), 1);
  Silhouette full(320, 240, 1450, kDetectorFocal, kPainted);
  full.Fill({0, 0, 320, 240});
  for (int f = 0; f < 4; ++f) e.Predicted(full, true);
  ASSERT_EQ(e.detector.UserCount(), 1);
  const blob& b = e.detector.Users()->smoothed;
  EXPECT_EQ(b.pixelCount, 320 * 240);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_GE(b.right, 300);
  EXPECT_GE(b.bottom, 225);
}

namespace {

// A writable copy of a scene's planes.
struct ViewOf {
  std::vector<int16_t> x, y, depth, infrared;
  DepthView view;
  ViewOf(const DepthPlanes& p, int w, int h)
      : x(p.x.begin(), p.x.end()), y(p.y.begin(), p.y.end()), depth(p.depth.begin(), p.depth.end()),
        infrared(p.infrared.begin(), p.infrared.end()) {
    view = {x, y, depth, infrared, w, h};
  }
};

}  // namespace

TEST(SegmentDensityFilter, WithoutUsersEverySegmentIsOneOrFour) {
  Chain c(320, 240, NoInfrared());
  Silhouette scene = Wall();
  scene.Fill({10, 10, 50, 50}).Fill({200, 100, 40, 40});
  const DepthPlanes planes = scene.Planes();
  for (size_t i = 0; i < c.labels.size(); ++i) c.labels[i] = scene.Labels()[i] == kPainted ? 1 : 0;
  c.labels[0] = -1;
  for (int k = 0; k < 40; ++k) c.labels[size_t(150) * 320 + 100 + k] = 5;  // names nobody
  c.table.Build(View(planes.depth, 320, 240), View(planes.infrared, 320, 240), c.labels);
  SegmentDensityFilter density;
  density.Init(320, 240, &c.cfg);
  std::vector<uint8_t> roi(c.labels.size(), 0);
  ViewOf v(planes, 320, 240);
  density.Apply(v.view, c.labels, roi, c.table, c.detector, false);
  for (size_t i = 0; i < roi.size(); ++i) ASSERT_EQ(roi[i], c.labels[i] == 0 ? 4 : 1) << i;
  EXPECT_FALSE(density.PixelDensityTest(30, 30));
}

TEST(SegmentDensityFilter, UsersSegmentsAndTheHeadWindow) {
  UE_Config cfg = EveryFrame();
  Chain c(640, 240, cfg);
  Silhouette two(640, 240, 1500, kDetectorFocal, kPainted);
  two.Person({.centerX = 160}).Person({.centerX = 480});
  c.Predicted(two);
  c.Predicted(two);
  ASSERT_EQ(c.Ids(), (std::vector<int32_t>{2, 3}));
  DetectedUser* first = c.detector.FindUser(2);
  DetectedUser* second = c.detector.FindUser(3);
  ASSERT_TRUE(first->inside && second->inside);

  // An unmatched block (its own depth) on the first user's body, among the user's pixels.
  two.Patch({150, 150, 10, 10}, 1400);
  const DepthPlanes planes = two.Planes();
  ViewOf v(planes, 640, 240);
  std::vector<int32_t> labels = c.labels;
  c.table.Build(View(planes.depth, 640, 240), View(planes.infrared, 640, 240), labels);
  DepthSegment& block = c.table.Segments()[c.table.SegmentMap()[size_t(155) * 640 + 155]];
  ASSERT_EQ(block.stats.pixelCount, 100);
  block.label = 1;  // as the matcher would leave a segment no user explains
  for (int y = 150; y < 160; ++y)
    for (int x = 150; x < 160; ++x) labels[size_t(y) * 640 + x] = 1;
  ASSERT_EQ(labels[size_t(155) * 640 + 155], 1);
  SegmentDensityFilter density;
  density.Init(640, 240, &c.cfg);
  std::vector<uint8_t> roi(labels.size(), 0);
  const ExtremityBox head = first->windows[0];
  ASSERT_TRUE(first->windowValid[0]);
  const int besideHead = head.left - 2;  // background beside the head, within the window margin
  density.Apply(v.view, labels, roi, c.table, c.detector, false);
  auto at = [&](int x, int y) { return roi[size_t(y) * 640 + x]; };
  EXPECT_EQ(at(155, 155), 8);  // dense with user pixels
  EXPECT_EQ(at(160, 200), 8);
  EXPECT_EQ(at(480, 200), 8);
  EXPECT_EQ(at(5, 5), 4);
  EXPECT_EQ(at(besideHead, head.centerY), 4);  // background (4), not "no user" (1): not a window pixel

  // Single-user mode keeps the nearer user; on a tie the earlier one.
  second->smoothed.minDepth = 1400;
  density.Apply(v.view, labels, roi, c.table, c.detector, true);
  EXPECT_FALSE(first->inside);
  EXPECT_TRUE(second->inside);
  EXPECT_EQ(at(160, 200), 4);
  first->inside = second->inside = 1;
  second->smoothed.minDepth = first->smoothed.minDepth;
  density.Apply(v.view, labels, roi, c.table, c.detector, true);
  EXPECT_TRUE(first->inside);
  EXPECT_FALSE(second->inside);

  // A segment of a user the detector no longer holds keeps the table's class 1.
  first->inside = second->inside = 1;
  for (int32_t& l : labels)
    if (l == 3) l = 9;
  c.table.Build(View(planes.depth, 640, 240), View(planes.infrared, 640, 240), labels);
  density.Apply(v.view, labels, roi, c.table, c.detector, false);
  EXPECT_EQ(at(480, 200), 1);
}

TEST(SegmentDensityFilter, DensityTestsFailRatherThanDivideByNothing) {
  UE_Config cfg = EveryFrame();
  cfg.density_segment_margin = 0;
  cfg.density_pixel_radius = 0;
  Chain c(320, 240, cfg);
  Silhouette person = PersonAtDepth();
  c.Predicted(person);
  c.Predicted(person);
  ASSERT_EQ(c.detector.UserCount(), 1);
  SegmentDensityFilter density;
  density.Init(320, 240, &c.cfg);
  ViewOf v(person.Planes(), 320, 240);
  std::vector<uint8_t> roi(c.labels.size(), 0);
  density.Apply(v.view, c.labels, roi, c.table, c.detector, false);
  // A solid segment filling its whole box, with no margin: nothing lies around it.
  DepthSegment solid;
  solid.stats.left = 10, solid.stats.right = 20, solid.stats.top = 10, solid.stats.bottom = 20;
  solid.stats.pixelCount = 100;
  EXPECT_FALSE(density.SegmentDensityTest(solid));
  // A one-pixel window holds only its own pixel.
  EXPECT_FALSE(density.PixelDensityTest(160, 150));
  EXPECT_FALSE(density.PixelDensityTest(0, 0));
}

TEST(DepthConfidenceFilter, FoundHeadsKeepTheirPixels) {
  UE_Config cfg = EveryFrame();
  cfg.confidence_classify = true;
  cfg.reclassify_interval = 1;
  Chain c(320, 240, cfg);
  Silhouette person = PersonAtDepth();
  c.Predicted(person);
  c.Predicted(person);
  const DetectedUser& u = *c.detector.Users();
  ASSERT_TRUE(u.shape.headFound);
  ViewOf v(person.Planes(), 320, 240);
  std::fill(v.infrared.begin(), v.infrared.end(), int16_t(50));  // near but dark everywhere
  std::fill(v.infrared.begin() + 200 * 320, v.infrared.begin() + 220 * 320, int16_t(500));  // confident torso rows
  cfg.confidence_support_radius = 400;  // supports every pixel
  DepthConfidenceFilter filter;
  filter.Init(320, 240, &cfg);
  filter.Run(v.view);
  const ExtremityBox& h = u.shape.head;
  const int inHead = (h.top + h.bottom) / 2 * 320 + (h.left + h.right) / 2;
  ASSERT_EQ(filter.Classes()[inHead], 1);
  std::vector<uint8_t> roi(320 * 240, 8);
  filter.ApplyToLabels(roi, c.detector);
  EXPECT_EQ(roi[inHead], 8);
  EXPECT_EQ(roi[h.bottom * 320 + (h.left + h.right) / 2], 2);  // the box's bottom is exclusive
}

TEST(BlobMotionHistory, MarksSegmentsThatMovedByDepthOrInfrared) {
  struct Case {
    const char* name;
    bool infrared;
    int16_t depthBefore, depthAfter, irBefore, irAfter;
    bool moving;
  };
  const Case cases[] = {
      {"depth came 600 mm nearer", false, 3000, 2400, 0, 0, true},
      {"depth came 400 mm nearer", false, 3000, 2600, 0, 0, false},
      {"nearer, but past the motion depth limit", false, 3200, 2500, 0, 0, false},
      {"infrared brightened in place", true, 1500, 1510, 100, 700, true},
      {"infrared brightened, depth jumped", true, 1500, 1600, 100, 700, false},
      {"infrared jump below the bright minimum", true, 1500, 1500, 0, 450, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UE_Config cfg;
    cfg.use_ir = k.infrared;
    const int w = 40, h = 30;
    DepthSegmentTable table;
    table.Init(w, h, &cfg);
    BlobMotionHistory motion;
    motion.Init(w, h, &cfg);
    auto frame = [&](int16_t z, int16_t ir) {
      cv::Mat depth(h, w, CV_16SC1, cv::Scalar(5000)), infrared(h, w, CV_16SC1, cv::Scalar(0));
      depth(cv::Rect(10, 10, 10, 10)).setTo(z);
      infrared(cv::Rect(10, 10, 10, 10)).setTo(ir);
      std::vector<int32_t> labels(size_t(w) * h, 0);
      table.Build(depth, infrared, labels);
      const DepthPlanes planes{{depth.ptr<int16_t>(), depth.total()}, {depth.ptr<int16_t>(), depth.total()},
                               {depth.ptr<int16_t>(), depth.total()}, {infrared.ptr<int16_t>(), infrared.total()}};
      motion.Update(planes, table);
      return table.Segments()[table.SegmentMap()[size_t(15) * w + 15]];
    };
    EXPECT_FALSE(frame(k.depthBefore, k.irBefore).moving);  // nothing to compare with yet
    const DepthSegment s = frame(k.depthAfter, k.irAfter);
    EXPECT_EQ(bool(s.moving), k.moving);
    EXPECT_EQ(s.movedPixels, k.moving ? 100 : s.movedPixels);
    EXPECT_FALSE(table.Segments()[table.SegmentMap()[0]].moving);  // the still background
  }
}

TEST(UserDepthHistory, StartsFromALabelMap) {
  UE_Config cfg;
  const std::vector<int16_t> depth{900, 1000, 1100};
  const std::vector<int32_t> labels{2, 3, 2};
  UserDepthHistory h;
  h.InitFromLabels(3, 1, &cfg, depth, labels, 2);
  EXPECT_EQ(std::vector<int16_t>(h.depth.get(), h.depth.get() + 3), (std::vector<int16_t>{900, 0, 1100}));
  EXPECT_EQ(h.valid[1], 0);
  EXPECT_FLOAT_EQ(h.confidence[2], 0.25f);
  EXPECT_THROW(h.InitFromLabels(4, 1, &cfg, depth, labels, 2), std::invalid_argument);
}
