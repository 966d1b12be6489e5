// Per-user track record: ids, blob blending, motion, activity, sharing and reset of its members.
#include <gtest/gtest.h>

#include <list>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "depth/DepthModel.h"
#include "depth/DepthProcess.h"
#include "depth/IRModel.h"
#include "depth/KFHead.h"
#include "depth/KFPoint.h"
#include "depth/UserHistory2.h"
#include "depth/UserTrack.h"
#include "head/FaceTracker.h"

namespace {

// Colour and depth share one small size, 64 x 48, so boxes and planes in these tests need no
// scaling.
vmo::SetupInfo DepthSetup() {
  vmo::SetupInfo s;
  s.colorWidth = 64;
  s.colorHeight = 48;
  s.depthWidth = 64;
  s.depthHeight = 48;
  return s;
}

// Built once, on first use, and shared by the tests as a constant. A test that wants a key removed
// works on its own copy.
const ParamMap& TrackParams() {
  static const ParamMap params = DepthProcess::CreateDepthParams();
  return params;
}

// Builds a blob with sums that fit its bounds, so its means come out at the middle of the box.
// With count 600, left 10 and right 30, sum0 is 600 * 40 / 2 = 12000, a mean of 20. Multiplying
// before dividing keeps an odd left + right from being rounded too early.
blob Blob(int count, int top, int bottom, int left, int right, int16_t nearZ, int16_t farZ, int meanZ = 1000) {
  blob b;
  b.pixelCount = count;
  b.top = top;
  b.bottom = bottom;
  b.left = left;
  b.right = right;
  b.minDepth = nearZ;
  b.maxDepth = farZ;
  b.sum0 = count * (left + right) / 2;
  b.sum1 = count * (top + bottom) / 2;
  b.sumDepth = count * meanZ;
  return b;
}

// The next id is one above the largest in use, but at least 5. {7, 5} gives 8, so the largest
// counts and not the last, and {2} gives 5 rather than 3.
TEST(UserTrack, AppendGivesNextId) {
  struct Case { std::vector<int> ids; int expected; };
  const Case cases[] = {{{}, 5}, {{5, 9}, 10}, {{7, 5}, 8}, {{2}, 5}};
  for (const Case& c : cases) {
    std::list<UserTrack> users;
    // AppendUserTrack returns a reference to the new list element, so the id it was given can be
    // overwritten at once with the one the case needs.
    for (int id : c.ids) AppendUserTrack(DepthSetup(), TrackParams(), users).id = id;
    EXPECT_EQ(AppendUserTrack(DepthSetup(), TrackParams(), users).id, c.expected);
    EXPECT_EQ(users.size(), c.ids.size() + 1);
  }
}

// Construction copies its limits from the map and builds the members from the same map, so a key
// missing on either level throws.
TEST(UserTrack, ConstructionReadsKeysAndFailsOnMissingOne) {
  UserTrack t(DepthSetup(), TrackParams());
  EXPECT_EQ(t.user_thres, 1200);
  EXPECT_EQ(t.max_motion_z, 50);
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.history->Width(), 64);
  EXPECT_TRUE(t.is_new);
  EXPECT_EQ(t.id, 5);
  ParamMap missing = TrackParams();
  missing.erase("user_max_y_motion");
  EXPECT_THROW(UserTrack(DepthSetup(), missing), std::out_of_range);
  missing = TrackParams();
  missing.erase("depth_history_clear_window");  // a member's key
  EXPECT_THROW(UserTrack(DepthSetup(), missing), std::out_of_range);
}

// Each bound moves three quarters of the way when the box grows and one quarter when it shrinks.
// From top 100, a new top of 80 gives 85, while 120 gives 105.
TEST(BlobBlend, GrowsFastShrinksSlow) {
  struct Case { int top, bottom, expectTop, expectBottom; };
  for (const Case c : {Case{120, 280, 105, 295}, Case{80, 320, 85, 315}}) {
    blob t = Blob(100, 100, 300, 10, 50, 900, 1100);
    blob::Blend(t, Blob(40, c.top, c.bottom, 10, 50, 900, 1100));
    EXPECT_EQ(t.top, c.expectTop);
    EXPECT_EQ(t.bottom, c.expectBottom);
    // The pixel count isn't blended; it is taken over from the new blob.
    EXPECT_EQ(t.pixelCount, 40);
    EXPECT_EQ(t.centerY, (c.expectTop + c.expectBottom) / 2);
  }
  blob t = Blob(100, 100, 300, 10, 50, 900, 1100);
  // Both depth bounds widen by 200, so the fast rate applies: 900 - 150 = 750 and 1100 + 150 =
  // 1250.
  blob::Blend(t, Blob(10, 100, 300, 10, 50, 700, 1300));  // depth range widens: 750 / 1250
  EXPECT_EQ(t.minDepth, 750);
  EXPECT_EQ(t.maxDepth, 1250);
  EXPECT_EQ(t.centerDepth, 1000);

  // An empty blob must not lead to a division by its count of 0: means and centres become 0
  // instead.
  blob::Blend(t, blob());  // count 0
  EXPECT_EQ(t.mean0, 0);
  EXPECT_EQ(t.mean1, 0);
  EXPECT_EQ(t.meanDepth, 0);
  EXPECT_EQ(t.centerX, 0);
  EXPECT_EQ(t.centerY, 0);
  EXPECT_EQ(t.centerDepth, 0);
}

// Motion in depth is limited to max_motion_z, 50 either way, but the smoothed mean still follows
// the whole jump. A jump of 200 gives motion 50 and mean 1200.
TEST(UserTrack, MotionClampedAndSmoothed) {
  for (const int jump : {200, -200, 30}) {
    UserTrack t(DepthSetup(), TrackParams());
    t.blob = Blob(600, 10, 40, 10, 30, 900, 1100, 1000);
    t.UpdateMotion();  // new: smoothed takes the blob
    EXPECT_EQ(t.smoothed.meanDepth, 1000);
    EXPECT_TRUE(t.active);  // centre depth 1000 < 1200
    // Starts the second frame. Without it the next blob wouldn't be handled as a new frame's
    // measurement.
    t.BeginFrame();
    t.blob = Blob(600, 10, 40, 10, 30, 900, 1100, 1000 + jump);
    t.UpdateMotion();
    EXPECT_EQ(t.motion_z, jump > 50 ? 50 : jump < -50 ? -50 : jump);
    // The box is the same in both frames, so a change in depth alone must not show up as sideways
    // motion.
    EXPECT_EQ(t.motion_x, 0);
    EXPECT_EQ(t.smoothed.meanDepth, 1000 + jump);
  }
}

// A centre depth below user_thres, 1200 by default, makes a user active: 1500 doesn't, 1000 does.
// A disabled user stays inactive even at 1000.
TEST(UserTrack, ActivityFollowsThresholdUnlessDisabled) {
  UserTrack t(DepthSetup(), TrackParams());
  t.smoothed.centerDepth = 1500;
  t.UpdateActive();
  EXPECT_FALSE(t.active);
  t.smoothed.centerDepth = 1000;
  t.UpdateActive();
  EXPECT_TRUE(t.active);
  // Set on the change from inactive to active, which the call just above brought about.
  EXPECT_TRUE(t.became_active);

  UserTrack d(DepthSetup(), TrackParams());
  d.enabled = false;
  d.blob = Blob(600, 10, 40, 10, 30, 900, 1100);
  d.UpdateMotion();
  d.UpdateActive();
  EXPECT_FALSE(d.active);
  EXPECT_FALSE(d.became_active);
}

// Copying a track copies pointers to its filters, tracker and history, so both tracks work on the
// same objects. Reset then drops some results and keeps others.
TEST(UserTrack, CopySharesMembersAndResetKeepsResults) {
  std::list<UserTrack> users;
  UserTrack& t = AppendUserTrack(DepthSetup(), TrackParams(), users);
  UserTrack copy = t;
  EXPECT_EQ(copy.history, t.history);
  EXPECT_EQ(copy.kf_head, t.kf_head);
  EXPECT_EQ(copy.kf_point, t.kf_point);
  EXPECT_EQ(copy.face_tracker, t.face_tracker);

  // The labels are 5 because that is the id of the first track in an empty list, and the history
  // learns just where the label equals the id.
  cv::Mat depth(48, 64, CV_16S, cv::Scalar(1000)), labels(48, 64, CV_32S, cv::Scalar(5));
  copy.UpdateHistory(depth, labels);
  EXPECT_EQ(t.history->UserValid()[0], 255);  // seen through the original

  t.depth_head.found = true;
  t.depth_head.box.top = 3;
  t.colour_face.found = true;
  t.kf_point->Init(cv::Point(7, 9));
  t.feature.found = true;
  t.feature.box.top = 4;
  // An id different from the starting one, so that the 5 expected after Reset can't be a leftover.
  t.id = 11;
  t.Reset();
  EXPECT_TRUE(t.depth_head.found);
  EXPECT_EQ(t.depth_head.box.top, 3);
  EXPECT_TRUE(t.colour_face.found);
  // The point filter belongs to what is kept, as do both detection results, whereas the feature
  // box and the history are emptied.
  EXPECT_TRUE(t.kf_point->IsInitialised());
  EXPECT_FALSE(t.feature.found);
  EXPECT_EQ(t.feature.box, FeatureBox::Empty());
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.history->UserValid()[0], 0);
}

// A head box beyond the image may start the filter but must not yield a usable filtered box.
TEST(UserTrack, HeadFilterRefusesBoxOutsideImage) {
  UserTrack t(DepthSetup(), TrackParams());
  t.feature.found = true;
  t.feature.box.top = 10;
  t.feature.box.bottom = 30;
  t.feature.box.left = 20;
  t.feature.box.right = 90;  // past the 64 columns
  t.feature.box.near = 800;
  t.feature.box.far = 900;
  t.InitHeadFilter();
  EXPECT_TRUE(t.IsHeadFilterStarted());
  t.PredictHead();
  // Accepts either way of refusing, a false result or an invalid box. The next line then checks
  // the flag by itself.
  EXPECT_FALSE(t.UpdateHeadFilter(true) && t.filter_box_valid);
  EXPECT_FALSE(t.filter_box_valid);
  // Without planes the head tracker learns no model: tracking reports the head lost.
  t.feature.box.right = 40;
  // The box now lies inside the image, so the empty planes are what keeps the tracker from
  // working.
  t.StartHeadTracker(cv::Mat(), cv::Mat(), cv::Mat());
  EXPECT_FALSE(t.TrackHead(cv::Mat(), cv::Mat(), cv::Mat()));
}

// Which models are built depends on the planes present: depth gives a DepthModel as modelA, and an
// infrared plane adds an IRModel as modelB. Reset makes a set not ready again.
TEST(UserTrack, CreateModelsByPlanes) {
  UserTrack t(DepthSetup(), TrackParams());
  cv::Mat depth(48, 64, CV_16S, cv::Scalar(1000)), ir(48, 64, CV_16S, cv::Scalar(300)), none;
  TrackBox box;
  box.top = 10;
  box.bottom = 30;
  box.left = 20;
  box.right = 40;
  t.CreateModels(ModelPlanes::FromMats(none, none, depth, none), box, t.model_sets[1]);
  EXPECT_TRUE(t.model_sets[1].ready);
  EXPECT_NE(dynamic_cast<DepthModel*>(t.model_sets[1].modelA.get()), nullptr);
  t.CreateModels(ModelPlanes::FromMats(none, none, depth, ir), box, t.model_sets[2]);
  EXPECT_NE(dynamic_cast<IRModel*>(t.model_sets[2].modelB.get()), nullptr);
  t.Reset();
  EXPECT_FALSE(t.model_sets[1].ready);
}

}  // namespace
