// Depth refiner: floor rejection with user boxes, the scene test, user-history candidates shifted by
// motion, the decision between scene and user, table mode, and refused input.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "depth/DepthRefiner.h"
#include "depth/UserHistory2.h"
#include "depth/UserTrack.h"
#include "vmolog.h"

namespace {

using depth_test::AppendTrack;
using depth_test::StageParams;
using depth_test::StageSetup;

constexpr int kRefinerWidth = 20;
constexpr int kRefinerHeight = 10;
// A box is widened sideways by 100 mm as seen at the user's mean depth: 100 * 20 / 1000 = 2
// columns. Columns 5-15 thus become 3-17 with both bounds excluded, which is why the floor cases
// probe columns 16 and 17.
constexpr float kFocal = 20.f;  // a user at 1000 mm gets a margin of 2 columns
// Row of the one labelled pixel. It lies far enough from the top that a vertical motion of 9 gives
// row 4 - 9 = -5, which the clamping case needs.
constexpr int kRow = 4;
// Lies outside the 16-bit range, so it can't collide with a real floor value. Zero can't play this
// part, since a floor plane holding 0 is a case of its own.
constexpr int kNoFloor = -99999;

// A scene history with one depth and confidence everywhere.
class FlatSceneHistory : public SceneHistoryStage {
 public:
  // Both planes are packed row by row without padding, size.area() elements each, and don't change
  // after construction. A test can thus work out the scene's ratio by hand.
  FlatSceneHistory(cv::Size size, int16_t depth, float confidence)
      : size_(size), depth_(size.area(), depth), confidence_(size.area(), confidence) {}
  // Does nothing, so the values given to the constructor are what the refiner reads, whatever the
  // frame holds.
  void Update(const cv::Mat&, const cv::Mat&, const std::list<UserTrack>&) override {}
  cv::Size PlaneSize() const override { return size_; }
  // The pointer leads into the member vector, so it is good only as long as this object lives.
  const int16_t* BackgroundDepth() const override { return depth_.data(); }
  const float* BackgroundConfidence() const override { return confidence_.data(); }

 private:
  cv::Size size_;
  std::vector<int16_t> depth_;
  std::vector<float> confidence_;
};

// The cases fill the first three fields by position, as in {5, 1000, 0.f}. Reordering id, depth
// and confidence would change their meaning without a compile error in some cases.
struct User {
  int32_t id;
  int16_t depth;  // remembered depth
  float confidence;
  // A pixel at x is looked up in the history at x - motionX, and likewise for y. With motionX = 3,
  // column 10 reads column 7. motionZ is added to the remembered depth: 900 + 60 = 960 is 40 away
  // from 1000 and matches.
  int motionX = 0, motionY = 0, motionZ = 0;
  int seedColumn = -1, seedRow = -1;  // the only column / row with a remembered depth; -1: all
  // Zero leaves the user without a usable box: the floor pixel then gets 0 even at the column and
  // depth where it would otherwise get 1.
  int meanDepth = 1000;               // box: columns 5-15 and depths 900-1100, widened by 100 mm
};

// One labelled pixel with all that decides its fate. The table uses designated initializers, which
// C++ accepts only in declaration order, so moving a field here means reordering the cases too.
struct RefinerCase {
  const char* name;
  int32_t label;
  int16_t depth;
  int16_t sceneDepth;
  float sceneConfidence;
  std::vector<User> users = {};
  // The default stands for a label-3 pixel that nothing claims and that keeps its label.
  int32_t expected = 3;
  // Wider than the 16-bit plane so that kNoFloor fits. RunCase turns it into either a plane or a
  // null pointer.
  int floor = kNoFloor;  // the floor plane's value; kNoFloor: no plane
  bool tableMode = false;
  ParamMap overrides = {};
  // Column 10 is the middle of the users' boxes; the box-bound and clamping cases choose another
  // one.
  int column = 10;
};

// The user's history remembers `depth` with `confidence` where seeded.
std::shared_ptr<UserHistory2> SeededHistory(const User& u) {
  // The depth is the same everywhere, and the seeding is done through the labels alone: a pixel
  // labelled with another value than the user's id isn't the user's, whatever depth stands there.
  cv::Mat depth(kRefinerHeight, kRefinerWidth, CV_16SC1, cv::Scalar(u.depth));
  cv::Mat labels(kRefinerHeight, kRefinerWidth, CV_32SC1, cv::Scalar(-1));
  // A limit of -1 lets its whole axis through, and both limits apply together. seedColumn = 7 with
  // seedRow = -1 labels column 7 in all ten rows.
  for (int y = 0; y < kRefinerHeight; ++y)
    for (int x = 0; x < kRefinerWidth; ++x)
      if ((u.seedColumn < 0 || x == u.seedColumn) && (u.seedRow < 0 || y == u.seedRow)) labels.at<int32_t>(y, x) = u.id;
  // This base_confidence belongs to the history and sets what it remembers with. The refiner has
  // its own, taken from the case's overrides, and compares against it. std::to_string writes six
  // decimals, so 0.25 arrives as 0.250000 and the case at exactly the threshold stays exact.
  return std::make_shared<UserHistory2>(kRefinerWidth, kRefinerHeight, depth, labels, u.id,
                                        StageParams({{"base_confidence", std::to_string(u.confidence)}}));
}

// Builds the whole stage for one case, refines a frame in which a single pixel is a candidate, and
// returns that pixel's new label. Refiner, tracks and planes are made anew on each call, so no
// case depends on the one before it.
int32_t RunCase(const RefinerCase& c) {
  const vmo::SetupInfo setup = StageSetup(kRefinerWidth, kRefinerHeight, kFocal);
  const ParamMap params = StageParams(c.overrides);
  DepthRefiner refiner(setup, params);
  std::list<UserTrack> tracks;
  // The tracks follow the order of c.users. The equal-ratio cases and the losing-body-part case
  // rely on it, as the earlier track wins there.
  for (const User& u : c.users) {
    blob body;
    // These are the bounds before widening. With 100 mm added at each side the depth range becomes
    // 800-1200, so a pixel at 1000 is well inside and the column alone decides the bound cases.
    body.left = 5, body.right = 15, body.minDepth = 900, body.maxDepth = 1100, body.meanDepth = u.meanDepth;
    UserTrack& track = AppendTrack(setup, params, tracks, u.id, body);
    track.motion_x = u.motionX, track.motion_y = u.motionY, track.motion_z = u.motionZ;
    // Set after AppendTrack, so the seeded history is the one the refiner looks at.
    track.history = SeededHistory(u);
  }
  cv::Mat depth(kRefinerHeight, kRefinerWidth, CV_16SC1, cv::Scalar(c.depth));
  // Label -1 isn't a candidate, so the pixel at kRow and c.column is the only one that may change.
  cv::Mat labels(kRefinerHeight, kRefinerWidth, CV_32SC1, cv::Scalar(-1));
  labels.at<int32_t>(kRow, c.column) = c.label;
  const FlatSceneHistory history(cv::Size(kRefinerWidth, kRefinerHeight), c.sceneDepth, c.sceneConfidence);
  // A plane is built in both cases, but its address is passed on only if the case has a floor. The
  // 0 merely stands in for kNoFloor, which a 16-bit element can't hold.
  const cv::Mat floor(kRefinerHeight, kRefinerWidth, CV_16SC1, cv::Scalar(c.floor == kNoFloor ? 0 : c.floor));
  EXPECT_EQ(refiner.Refine(depth, labels, tracks, history, c.floor == kNoFloor ? nullptr : &floor, c.tableMode), 0);
  const int32_t result = labels.at<int32_t>(kRow, c.column);
  // With the result saved, the pixel is put back to -1 so that one comparison over the whole plane
  // covers the others.
  labels.at<int32_t>(kRow, c.column) = -1;
  EXPECT_EQ(cv::countNonZero(labels != -1), 0);  // every other pixel keeps -1
  return result;
}

TEST(DepthRefiner, Decisions) {
  // These two parameter sets are shared by several cases below; other overrides are written in
  // their own case.
  const ParamMap historyOff = {{"use_user_depth_history", "0"}};
  const ParamMap reduce = {{"reduce_losing_body_part", "1"}};
  // Results: 0 and 1 come from floor rejection, 4 is the scene, a user's id means that user, and 2
  // or 3 means unchanged. Matches are ranked by difference divided by confidence, smaller first.
  // Users at 20 / 0.5 and 10 / 0.25 both have 40, so the earlier track stays. Against a scene at
  // 50 / 0.5 = 100, a user at 25 / 0.25 = 100 wins and one at 30 / 0.25 = 120 loses. A user with 0
  // / 0 must not beat one with 40 / 0.5 = 80.
  const std::vector<RefinerCase> cases = {
      // Floor rejection: 1 inside a user's box (columns 3-17 and depths 800-1200, all strict), else 0.
      {.name = "floor inside a box", .label = 3, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{5, 1000, 0.f}}, .expected = 1, .floor = 1050},
      {.name = "floor at the box's last column", .label = 2, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{5, 1000, 0.f}}, .expected = 1, .floor = 1050, .column = 16},
      {.name = "floor on the box's right bound", .label = 2, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{5, 1000, 0.f}}, .expected = 0, .floor = 1050, .column = 17},
      {.name = "floor in table mode", .label = 3, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{5, 1000, 0.f}}, .expected = 0, .floor = 1050, .tableMode = true},
      {.name = "floor with a user of mean depth 0", .label = 3, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{.id = 5, .depth = 1000, .confidence = 0.f, .meanDepth = 0}}, .expected = 0, .floor = 1050},
      {.name = "floor value 0 disables rejection", .label = 3, .depth = 1000, .sceneDepth = 1000,
       .sceneConfidence = 1, .expected = 4, .floor = 0},
      {.name = "floor difference 200 is no floor", .label = 3, .depth = 1000, .sceneDepth = 0, .sceneConfidence = 0,
       .expected = 3, .floor = 1200},
      // Without user history only the scene counts, in table mode too.
      {.name = "no user history, scene close", .label = 2, .depth = 1000, .sceneDepth = 1020,
       .sceneConfidence = 0.5f, .users = {{5, 1000, 1.f}}, .expected = 4, .tableMode = true, .overrides = historyOff},
      {.name = "no user history, scene far", .label = 3, .depth = 1000, .sceneDepth = 1200, .sceneConfidence = 1,
       .users = {{5, 1000, 1.f}}, .expected = 3, .overrides = historyOff},
      // The scene test: confidence at least base_confidence, difference below base_thres.
      {.name = "scene confidence exactly 0.25", .label = 3, .depth = 1000, .sceneDepth = 1050,
       .sceneConfidence = 0.25f, .expected = 4},
      {.name = "scene confidence below 0.25", .label = 3, .depth = 1000, .sceneDepth = 1050,
       .sceneConfidence = 0.2f, .expected = 3},
      {.name = "scene difference exactly 100", .label = 3, .depth = 1000, .sceneDepth = 1100, .sceneConfidence = 1,
       .expected = 3},
      {.name = "scene difference 99", .label = 2, .depth = 1000, .sceneDepth = 901, .sceneConfidence = 1,
       .expected = 4},
      // User candidates: confidence at least base_confidence, difference below base_thres.
      {.name = "user match", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{5, 1010, 0.5f}}, .expected = 5},
      {.name = "user confidence exactly 0.25", .label = 2, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{7, 1010, 0.25f}}, .expected = 7},
      {.name = "user confidence below 0.25", .label = 2, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{7, 1010, 0.2f}}, .expected = 2},
      {.name = "user difference exactly 100", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{7, 1100, 1.f}}, .expected = 3},
      {.name = "equal ratios keep the earlier track", .label = 3, .depth = 1000, .sceneDepth = 2500,
       .sceneConfidence = 1, .users = {{6, 1020, 0.5f}, {5, 1010, 0.25f}}, .expected = 6},
      {.name = "equal ratios, other order", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{5, 1010, 0.25f}, {6, 1020, 0.5f}}, .expected = 5},
      {.name = "smaller ratio wins", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{6, 1050, 0.5f}, {5, 1010, 0.5f}}, .expected = 5},
      {.name = "zero difference at zero confidence", .label = 3, .depth = 1000, .sceneDepth = 2500,
       .sceneConfidence = 1, .users = {{6, 1000, 0.f}, {5, 1040, 0.5f}}, .expected = 5,
       .overrides = {{"base_confidence", "0"}}},
      // Scene and user both close: the user wins at a ratio no larger than the scene's.
      {.name = "user ratio equal to the scene's", .label = 3, .depth = 1000, .sceneDepth = 1050,
       .sceneConfidence = 0.5f, .users = {{5, 1025, 0.25f}}, .expected = 5},
      {.name = "user ratio above the scene's", .label = 3, .depth = 1000, .sceneDepth = 1050, .sceneConfidence = 0.5f,
       .users = {{5, 1030, 0.25f}}, .expected = 4},
      // Table mode's scene rule needs a floor that the pixel lies beyond (or no floor value there).
      {.name = "table mode without floor", .label = 3, .depth = 1000, .sceneDepth = 1000, .sceneConfidence = 1,
       .expected = 3, .tableMode = true},
      {.name = "table mode, floor value 0", .label = 3, .depth = 1000, .sceneDepth = 1000, .sceneConfidence = 1,
       .expected = 4, .floor = 0, .tableMode = true},
      {.name = "table mode, beyond the floor", .label = 3, .depth = 1000, .sceneDepth = 1000, .sceneConfidence = 1,
       .expected = 4, .floor = 500, .tableMode = true},
      {.name = "table mode, before the floor", .label = 3, .depth = 1000, .sceneDepth = 1000, .sceneConfidence = 1,
       .expected = 3, .floor = 1500, .tableMode = true},
      // reduce_losing_body_part: a label-3 pixel the trusted scene does not explain goes to the first user.
      {.name = "losing body part, label 3", .label = 3, .depth = 1000, .sceneDepth = 2000, .sceneConfidence = 0.5f,
       .users = {{7, 1000, 0.f}, {5, 1000, 0.f}}, .expected = 7, .overrides = reduce},
      {.name = "losing body part, label 2", .label = 2, .depth = 1000, .sceneDepth = 2000, .sceneConfidence = 0.5f,
       .users = {{7, 1000, 0.f}}, .expected = 2, .overrides = reduce},
      {.name = "losing body part, untrusted scene", .label = 3, .depth = 1000, .sceneDepth = 2000,
       .sceneConfidence = 0.2f, .users = {{7, 1000, 0.f}}, .expected = 3, .overrides = reduce},
      // History lookups follow the user's motion and clamp at the border.
      {.name = "lookup shifted by motion", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{.id = 5, .depth = 1000, .confidence = 1.f, .motionX = 3, .seedColumn = 7}}, .expected = 5},
      {.name = "unshifted pixel is not looked at", .label = 3, .depth = 1000, .sceneDepth = 2500,
       .sceneConfidence = 1, .users = {{.id = 5, .depth = 1000, .confidence = 1.f, .motionX = 3, .seedColumn = 10}},
       .expected = 3},
      {.name = "depth motion added", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{.id = 5, .depth = 900, .confidence = 1.f, .motionZ = 60}}, .expected = 5},
      {.name = "depth motion summed in 32 bits", .label = 3, .depth = 32767, .sceneDepth = 0, .sceneConfidence = 0,
       .users = {{.id = 5, .depth = 32700, .confidence = 1.f, .motionZ = 100}}, .expected = 5},
      {.name = "lookup clamped at the left border", .label = 3, .depth = 1000, .sceneDepth = 2500,
       .sceneConfidence = 1, .users = {{.id = 5, .depth = 1000, .confidence = 1.f, .motionX = 4, .seedColumn = 0}},
       .expected = 5, .column = 0},
      {.name = "lookup clamped at the right border", .label = 3, .depth = 1000, .sceneDepth = 2500,
       .sceneConfidence = 1, .users = {{.id = 5, .depth = 1000, .confidence = 1.f, .motionX = -4, .seedColumn = 19}},
       .expected = 5, .column = 19},
      {.name = "lookup clamped at the top", .label = 3, .depth = 1000, .sceneDepth = 2500, .sceneConfidence = 1,
       .users = {{.id = 5, .depth = 1000, .confidence = 1.f, .motionY = 9, .seedRow = 0}}, .expected = 5},
  };
  for (const RefinerCase& c : cases) {
    // Adds the case's name to a failure, including those raised inside RunCase, which otherwise
    // show only the helper's line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCase(c), c.expected);
  }
}

TEST(DepthRefiner, OnlyCandidateLabelsChange) {
  // Everything matches the scene, a user history and the floor; only labels 2 and 3 may move.
  for (const int32_t label : {-1, 0, 1, 4, 5, 7, -3}) {
    SCOPED_TRACE(label);
    // The list holds the label of the user present (5), a number with no track (7) and a negative
    // one other than -1 (-3). A change to any of them would overwrite a decision made earlier.
    RefinerCase c{.name = "", .label = label, .depth = 1000, .sceneDepth = 1000, .sceneConfidence = 1,
           .users = {{5, 1000, 1.f}}, .expected = label};
    EXPECT_EQ(RunCase(c), label);
    // The second run adds a floor at exactly the pixel's depth. It would turn a candidate into 1,
    // as column 10 is inside the user's box.
    c.floor = 1000;
    EXPECT_EQ(RunCase(c), label);
  }
}

// A full frame in which each pixel is a candidate and agrees with the scene: label 3, depth 1000
// against 1000, confidence 1. A plain Refine turns all of it to 4, so a label that is still 3
// shows that nothing ran.
struct RefinerRig {
  RefinerRig()
      : setup(StageSetup(kRefinerWidth, kRefinerHeight, kFocal)),
        params(StageParams()),
        refiner(setup, params),
        history(cv::Size(kRefinerWidth, kRefinerHeight), 1000, 1.f),
        depth(kRefinerHeight, kRefinerWidth, CV_16SC1, cv::Scalar(1000)),
        labels(kRefinerHeight, kRefinerWidth, CV_32SC1, cv::Scalar(3)) {}

  // Members are initialised in declaration order, not in the order of the initializer list. setup
  // and params must stay above refiner, which is constructed from them.
  vmo::SetupInfo setup;
  ParamMap params;
  DepthRefiner refiner;
  FlatSceneHistory history;
  cv::Mat depth, labels;
  std::list<UserTrack> tracks;
};

TEST(DepthRefiner, FloorOfAnotherSizeIsIgnoredWithOneLogLine) {
  int logged = 0;
  // The lambda holds a reference to the local counter, so the sink has to be removed before this
  // test returns.
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int level, std::string_view) {
    if (channel == "DepthRefiner" && level == 3) ++logged;
  });
  RefinerRig rig;
  // Its value equals the pixels' depth. Had the floor been accepted, the pixels would become 0, as
  // there are no users; the 4 checked below can only come from the scene.
  const cv::Mat smallFloor(kRefinerHeight - 1, kRefinerWidth, CV_16SC1, cv::Scalar(1000));
  // The right size but float elements: a wrong type is treated like a wrong size.
  const cv::Mat floatFloor(kRefinerHeight, kRefinerWidth, CV_32FC1, cv::Scalar(1000));
  rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, rig.history, &smallFloor, false);
  // The same unusable floor again must not add a second line, or a lasting mismatch would log on
  // every frame.
  rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, rig.history, &smallFloor, false);
  EXPECT_EQ(logged, 1);
  // Ignored: the scene rule applies instead of floor rejection.
  EXPECT_EQ(cv::countNonZero(rig.labels != 4), 0);
  // The first calls left only 4, which isn't a candidate, so the labels are set back.
  rig.labels.setTo(3);
  rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, rig.history, nullptr, false);
  // After the call without a floor, the next unusable one is logged again, once. The total is
  // therefore 2 and not 3.
  rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, rig.history, &floatFloor, false);
  vmo::logapi::RemoveRecordSink(sink);
  EXPECT_EQ(logged, 2);
}

TEST(DepthRefiner, RefusesPlanesOfOtherSizesAndChangesNothing) {
  RefinerRig rig;
  // Copying a cv::Mat shares its pixels, so only a clone can show whether the labels were written
  // to.
  const cv::Mat before = rig.labels.clone();
  const cv::Mat narrowDepth(kRefinerHeight, kRefinerWidth - 1, CV_16SC1, cv::Scalar(1000));
  cv::Mat labels16(kRefinerHeight, kRefinerWidth, CV_16SC1, cv::Scalar(3));
  const FlatSceneHistory smallHistory(cv::Size(kRefinerWidth, kRefinerHeight - 1), 1000, 1.f);
  EXPECT_THROW(rig.refiner.Refine(narrowDepth, rig.labels, rig.tracks, rig.history, nullptr, false),
               std::invalid_argument);
  EXPECT_THROW(rig.refiner.Refine(rig.depth, labels16, rig.tracks, rig.history, nullptr, false),
               std::invalid_argument);
  EXPECT_THROW(rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, smallHistory, nullptr, false),
               std::invalid_argument);
  // This case comes last because the track stays in the rig: its history is 21 columns wide
  // instead of 20, and any later call would throw for that reason.
  UserTrack& track = AppendTrack(rig.setup, rig.params, rig.tracks, 5, blob());
  track.history = std::make_shared<UserHistory2>(kRefinerWidth + 1, kRefinerHeight);
  EXPECT_THROW(rig.refiner.Refine(rig.depth, rig.labels, rig.tracks, rig.history, nullptr, false),
               std::invalid_argument);
  // An accepted call would have turned every 3 into 4, so equality proves that the checks come
  // before the first write.
  EXPECT_EQ(cv::countNonZero(rig.labels != before), 0);
}

TEST(DepthRefiner, KeysAndIntrinsics) {
  vmo::SetupInfo setup = StageSetup(kRefinerWidth, kRefinerHeight, kFocal);
  // Made different from kFocal so that the two checks below can tell which focal length the
  // refiner picked: kFocal by default, depthFx once align_depth is 0.
  setup.depthFx = 33.f;
  EXPECT_FLOAT_EQ(DepthRefiner(setup, StageParams()).FocalXInUse(), kFocal);
  EXPECT_FLOAT_EQ(DepthRefiner(setup, StageParams({{"align_depth", "0"}})).FocalXInUse(), 33.f);
  EXPECT_THROW(DepthRefiner(setup, StageParams({{"base_thres", "x"}})), boost::bad_lexical_cast);
  // The value 1.5 is a valid number but not an integer, and this key is read as an integer. It is
  // refused rather than cut to 1.
  EXPECT_THROW(DepthRefiner(setup, StageParams({{"floor_rejection_depth_distance_threshold", "1.5"}})),
               boost::bad_lexical_cast);
  // A missing key is an error of its own kind; the refiner doesn't fall back to a default.
  ParamMap missing = StageParams();
  missing.erase("reduce_losing_body_part");
  EXPECT_THROW(DepthRefiner(setup, missing), std::out_of_range);
}

}  // namespace
