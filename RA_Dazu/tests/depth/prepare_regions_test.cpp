// Region preparation stage: its elements and aspect switch, the label rules of the four masks on
// the scene, the near-depth cut and the definite-background clearance, the row widening and the
// far-background seed, the finger steps, the refinement's weights, and refused planes.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "RaggedOutline.h"
#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/PrepareRegions2.h"

namespace {

using depth_test::StageParams;
using depth_test::StageSetup;
using depth_test::SyntheticScene;

// The stage's inputs and outputs at one size.
struct Frame {
  Frame(int w, int h)
      : depth(h, w, CV_16SC1, cv::Scalar(2500)),
        infrared(h, w, CV_16SC1, cv::Scalar(400)),
        colour(h, w, CV_8UC3, cv::Scalar(128, 128, 128)),
        labels(h, w, CV_32SC1, cv::Scalar(0)),
        fg(h, w, CV_8UC1, cv::Scalar(0)),
        dbg(h, w, CV_8UC1, cv::Scalar(0)),
        pfg(h, w, CV_8UC1, cv::Scalar(0)),
        bg(h, w, CV_8UC1, cv::Scalar(0)),
        fingers(h, w, CV_32FC1, cv::Scalar(0)) {}
  explicit Frame(const depth_test::ScenePlanes& scene) : Frame(scene.depth.cols, scene.depth.rows) {
    scene.depth.copyTo(depth);
    scene.infrared.copyTo(infrared);
    scene.bgr.copyTo(colour);
    scene.truth.copyTo(labels);
  }

  void Prepare(PrepareRegions2& stage) {
    stage.Prepare(depth, depth, labels, infrared, colour, users, fg, dbg, pfg, bg, fingers, false);
  }

  cv::Mat depth, infrared, colour, labels, fg, dbg, pfg, bg, fingers;
  std::vector<vmo::userInfo> users;
};

vmo::userInfo User(int32_t id, const cv::Mat& labels, const cv::Mat& depth) {
  vmo::userInfo u;
  u.id = id;
  u.body = depth_test::LabelBlob(labels, depth, id);
  return u;
}

// True when the mask holds `value` at every pixel of `where` (non-zero).
bool All(const cv::Mat& mask, const cv::Mat& where, uint8_t value) {
  return cv::countNonZero((mask != value) & where) == 0;
}

TEST(PrepareRegions2, DirectionalElements) {
  struct Case {
    int up, down, left, right;
    cv::Size size;
    int firstRow, lastRow;  // rows of ones, all columns
  };
  const Case cases[] = {
      {1, 3, 1, 1, {3, 7}, 0, 4},
      {2, 0, 0, 0, {1, 5}, 2, 4},
      {0, 0, 0, 0, {1, 1}, 0, 0},
      {-1, 2, 0, 0, {1, 5}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.up << "," << c.down << "," << c.left << "," << c.right);
    const cv::Mat e = PrepareRegions2::MakeDirectionalKernel(c.up, c.down, c.left, c.right);
    ASSERT_EQ(e.size(), c.size);
    ASSERT_EQ(e.type(), CV_8UC1);
    cv::Mat expected = cv::Mat::zeros(c.size, CV_8UC1);
    expected.rowRange(c.firstRow, c.lastRow + 1).setTo(1);
    EXPECT_EQ(cv::countNonZero(e != expected), 0);
  }
  // (2, 0, 0, 0) erodes the two lowest rows of a region and leaves its top.
  cv::Mat region = cv::Mat::zeros(20, 10, CV_8UC1);
  region(cv::Rect(2, 5, 6, 10)).setTo(255);
  cv::Mat eroded;
  cv::erode(region, eroded, PrepareRegions2::MakeDirectionalKernel(2, 0, 0, 0));
  cv::Mat expected = cv::Mat::zeros(20, 10, CV_8UC1);
  expected(cv::Rect(2, 5, 6, 8)).setTo(255);
  EXPECT_EQ(cv::countNonZero(eroded != expected), 0);

  // The stage builds its elements from the keys; a side without rows fails naming the keys.
  const vmo::SetupInfo setup = StageSetup(64, 48, 60.0f);
  const PrepareRegions2 stage(setup, StageParams({{"body_erode_fg_up", "-1"}, {"body_erode_fg_down", "2"}}));
  EXPECT_EQ(cv::countNonZero(stage.ForegroundElement() != PrepareRegions2::MakeDirectionalKernel(-1, 2, 1, 1)), 0);
  EXPECT_EQ(stage.BackgroundElement().size(), cv::Size(5, 5));
  try {
    PrepareRegions2(setup, StageParams({{"body_erode_fg_up", "-1"}, {"body_erode_fg_down", "-1"}}));
    ADD_FAILURE() << "negative reaches accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("body_erode_fg_up"), std::string::npos) << e.what();
  }
  // Crossing reaches leave no set pixel: eroding with that would read nothing.
  EXPECT_THROW(PrepareRegions2(setup, StageParams({{"hand_erode_left", "-3"}, {"hand_erode_right", "2"}})),
               std::invalid_argument);
  EXPECT_THROW(PrepareRegions2::MakeDirectionalKernel(0, 0, -1, -2), std::invalid_argument);
}

TEST(PrepareRegions2, AspectSwitchAndSeedThreshold) {
  struct Case {
    int w, h;
    const char* key;  // switched off for the case
    bool expected;
  };
  const Case cases[] = {
      {320, 180, "enable_fill_frame_boundary_16_9", false},
      {320, 180, "enable_fill_frame_boundary_4_3", true},
      {320, 240, "enable_fill_frame_boundary_4_3", false},
      {320, 240, "enable_fill_frame_boundary_16_9", true},
      {640, 400, "enable_fill_frame_boundary_16_9", true},
      {640, 400, "enable_fill_frame_boundary_4_3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.key);
    ParamMap params = StageParams({{"enable_fill_frame_boundary_16_9", "1"}, {"enable_fill_frame_boundary_4_3", "1"}});
    params[c.key] = "0";
    EXPECT_EQ(PrepareRegions2(StageSetup(c.w, c.h, 0.89f * c.w), params).FillFrameBoundaryEnabled(), c.expected);
  }
  // Off as read stays off.
  EXPECT_FALSE(PrepareRegions2(StageSetup(640, 400, 570.0f), StageParams({{"enable_fill_frame_boundary", "0"}}))
                   .FillFrameBoundaryEnabled());
  EXPECT_FLOAT_EQ(PrepareRegions2(StageSetup(320, 240, 285.0f), StageParams()).UcDistanceThreshold(), 30.72f);
  EXPECT_EQ(PrepareRegions2::GreatestCommonDivisor(640, 480), 160u);
  EXPECT_EQ(PrepareRegions2::GreatestCommonDivisor(0, 240), 240u);
  EXPECT_EQ(PrepareRegions2::GreatestCommonDivisor(0, 0), 0u);
}

TEST(PrepareRegions2, WebbingKeyIsOptionalHereButNotInTheDetector) {
  const vmo::SetupInfo setup = StageSetup(64, 48, 60.0f);
  ParamMap params = StageParams();
  params.erase("run_webbing_from_skin_histogram");
  try {
    PrepareRegions2 stage(setup, params);
    ADD_FAILURE() << "the finger detector accepted a map without the webbing key";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
  // A value that does not convert fails in the stage's own read.
  EXPECT_THROW(PrepareRegions2(setup, StageParams({{"run_webbing_from_skin_histogram", "maybe"}})),
               boost::bad_lexical_cast);
  params = StageParams();
  params.erase("use_eroded_hand");
  EXPECT_THROW(PrepareRegions2(setup, params), std::out_of_range);
}

// The scene at 160 x 120 with blocks of labels 1, 2, 3, 4 and 7 painted over the wall.
struct LabelScene {
  LabelScene() : scene(SyntheticScene(160, 120, 142.0f).Render()), frame(scene) {
    for (int i = 0; i < 5; ++i) {
      const cv::Rect block = Block(i);
      EXPECT_EQ(cv::countNonZero(scene.truth(block) != depth_test::kSceneBackground), 0) << i;
      frame.labels(block).setTo(kLabels[i]);
    }
  }
  static cv::Rect Block(int i) { return i < 3 ? cv::Rect(2, 20 + 30 * i, 16, 16) : cv::Rect(140, 20 + 30 * (i - 3), 16, 16); }
  // The block's inside, four pixels in from its edges (beyond every body erosion).
  cv::Mat Inside(int i) const { return Grown(i, -4); }
  // Pixels at exactly `d` (chessboard) outside the block.
  cv::Mat Ring(int i, int d) const { return Grown(i, d) & ~Grown(i, d - 1); }
  cv::Mat Grown(int i, int d) const {
    cv::Mat m = cv::Mat::zeros(frame.labels.size(), CV_8UC1);
    const cv::Rect b = Block(i);
    m(cv::Rect(b.x - d, b.y - d, b.width + 2 * d, b.height + 2 * d) & cv::Rect(0, 0, m.cols, m.rows)).setTo(255);
    return m;
  }
  static constexpr int32_t kLabels[5] = {1, 2, 3, 4, 7};

  depth_test::ScenePlanes scene;
  Frame frame;
};

TEST(PrepareRegions2, LabelRulesOnTheScene) {
  // Fingers off: the label rules alone.
  const ParamMap params = StageParams({{"run_finger_detection_from_depth_ir", "0"}});
  const vmo::SetupInfo setup = StageSetup(160, 120, 142.0f);
  const cv::Mat interior = [] {
    cv::Mat m = cv::Mat::zeros(120, 160, CV_8UC1);
    m(cv::Rect(3, 3, 154, 114)).setTo(255);
    return m;
  }();

  {  // One user: its id is foreground; labels 0 and 4 are definite background, eroded.
    LabelScene s;
    PrepareRegions2 stage(setup, params);
    s.frame.users = {User(5, s.frame.labels, s.frame.depth)};
    s.frame.Prepare(stage);
    const cv::Mat person = s.frame.labels == 5;
    EXPECT_EQ(cv::countNonZero(s.frame.fg & ~person), 0);
    cv::Mat core;
    cv::erode(person, core, cv::Mat::ones(7, 3, CV_8UC1));
    EXPECT_TRUE(All(s.frame.fg, core, 255));
    EXPECT_TRUE(All(s.frame.dbg, s.Inside(3), 255));  // label 4
    EXPECT_TRUE(All(s.frame.dbg, s.Inside(4), 255));  // label 7: another blob
    // The wall next to the label-2 block is eroded by one pixel.
    EXPECT_TRUE(All(s.frame.dbg, s.Ring(1, 1), 0));
    EXPECT_TRUE(All(s.frame.dbg, s.Ring(1, 2), 255));
    for (int i = 0; i < 3; ++i) {  // labels 1 to 3: neither
      SCOPED_TRACE(i);
      EXPECT_TRUE(All(s.frame.fg, s.Inside(i), 0));
      EXPECT_TRUE(All(s.frame.dbg, s.Inside(i), 0));
    }
    EXPECT_TRUE(All(s.frame.bg, s.Inside(0), 0));    // label 1 leaves the background
    EXPECT_TRUE(All(s.frame.bg, s.Inside(1), 255));  // labels 2 and 3 stay in it
    EXPECT_TRUE(All(s.frame.bg, s.Inside(2), 255));
    EXPECT_EQ(cv::countNonZero(s.frame.pfg), 0);
    EXPECT_EQ(cv::countNonZero(s.frame.fingers), 0);
  }
  {  // Users 5 and 6 with an untracked 7: all foreground, none of it definite background.
    LabelScene s;
    PrepareRegions2 stage(setup, params);
    s.frame.labels(LabelScene::Block(3)).setTo(6);
    s.frame.users = {User(5, s.frame.labels, s.frame.depth), User(6, s.frame.labels, s.frame.depth)};
    s.frame.Prepare(stage);
    for (int i : {3, 4}) EXPECT_TRUE(All(s.frame.fg, s.Inside(i), 255)) << i;
    EXPECT_EQ(cv::countNonZero(s.frame.dbg & (s.frame.labels >= 5)), 0);
  }
  {  // User 6 alone while a blob carries 7: the blob is definite background; the person (5) too.
    LabelScene s;
    PrepareRegions2 stage(setup, params);
    s.frame.labels(LabelScene::Block(3)).setTo(6);
    s.frame.users = {User(6, s.frame.labels, s.frame.depth)};
    s.frame.Prepare(stage);
    EXPECT_TRUE(All(s.frame.fg, s.Inside(3), 255));
    EXPECT_TRUE(All(s.frame.dbg, s.Inside(4), 255));
    EXPECT_EQ(cv::countNonZero(s.frame.fg & (s.frame.labels != 6)), 0);
  }
  {  // No user: no foreground; background everywhere but label 1, eroded; labels 0 and 4 definite.
    LabelScene s;
    PrepareRegions2 stage(setup, params);
    s.frame.Prepare(stage);
    EXPECT_EQ(cv::countNonZero(s.frame.fg), 0);
    cv::Mat expected = s.frame.labels != 1;
    cv::erode(expected, expected, cv::Mat::ones(5, 5, CV_8UC1));
    EXPECT_EQ(cv::countNonZero(s.frame.bg != expected), 0);
    EXPECT_TRUE(All(s.frame.dbg, s.Inside(3), 255));
    EXPECT_TRUE(All(s.frame.dbg, s.Inside(4), 0));  // label 7 is nobody's
    EXPECT_EQ(cv::countNonZero(s.frame.fingers), 0);
  }
}

TEST(PrepareRegions2, NearDepthCutAndClearance) {
  constexpr int kW = 80, kH = 60;
  const vmo::SetupInfo setup = StageSetup(kW, kH, 70.0f);
  const cv::Rect person(30, 10, 20, 50);
  // Label 4 all round the user; the user's head search box has a mean depth of 1000 mm.
  auto run = [&](int wallDepth, const ParamMap& overrides) {
    PrepareRegions2 stage(setup, StageParams(overrides));
    Frame f(kW, kH);
    f.labels.setTo(4);
    f.labels(person).setTo(5);
    f.depth.setTo(wallDepth);
    f.depth(person).setTo(1000);
    vmo::userInfo u = User(5, f.labels, f.depth);
    u.head.valid = true;
    u.head.box.top = 10, u.head.box.bottom = 20, u.head.box.left = 35, u.head.box.right = 45;
    u.head.box.area = 100;
    u.head.count = 100 * 1000;
    f.users = {u};
    f.Prepare(stage);
    EXPECT_EQ(f.users[0].head.innerBox.area, 100);
    EXPECT_EQ(f.users[0].head.innerCount, 100000);
    return f;
  };
  const ParamMap plain = {{"run_finger_detection_from_depth_ir", "0"}, {"enable_hair_detection", "0"}};
  struct Case {
    int wall;
    bool definite;
  };
  for (const Case& c : {Case{1099, false}, Case{901, false}, Case{1100, true}, Case{900, true}}) {
    SCOPED_TRACE(c.wall);
    const Frame f = run(c.wall, plain);
    EXPECT_EQ(f.dbg.at<uint8_t>(30, 10), c.definite ? 255 : 0);
  }

  // All definite-background reaches 0: nothing definite within 2 pixels of the foreground.
  ParamMap zero = plain;
  for (const char* side : {"_up", "_down", "_left", "_right"}) zero[std::string("erode_definite_bg") + side] = "0";
  const Frame f = run(2500, zero);
  cv::Mat grown;
  cv::dilate(f.fg, grown, cv::Mat::ones(5, 5, CV_8UC1));
  EXPECT_GT(cv::countNonZero(f.fg), 0);
  EXPECT_EQ(cv::countNonZero(f.dbg & grown), 0);
  EXPECT_EQ(f.dbg.at<uint8_t>(30, person.x + person.width + 1), 255);  // three off the eroded edge
  EXPECT_EQ(cv::countNonZero(f.dbg != ((f.labels == 4) & ~grown)), 0);
}

TEST(PrepareRegions2, WarpedInvalidRowWidening) {
  struct Case {
    std::vector<uint8_t> row;
    int n;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {{0, 255, 255, 0, 0, 0, 0, 0, 255, 0}, 3, {0, 255, 255, 255, 255, 255, 0, 0, 255, 255}},
      {{0, 255, 255, 0, 0, 0, 0, 0, 255, 0}, 0, {0, 255, 255, 255, 0, 0, 0, 0, 255, 255}},
      {{0, 255, 255, 0, 0, 0, 0, 0, 255, 0}, 1, {0, 255, 255, 255, 0, 0, 0, 0, 255, 255}},
      {{255, 0, 0, 255, 0, 0, 0, 0, 0, 255}, 5, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    cv::Mat m(2, 10, CV_8UC1);
    for (int x = 0; x < 10; ++x) m.at<uint8_t>(0, x) = m.at<uint8_t>(1, x) = c.row[x];
    PrepareRegions2::FillWarpedInvalidRows(m, c.n);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 10; ++x) EXPECT_EQ(m.at<uint8_t>(y, x), c.expected[x]) << "n " << c.n << " x " << x;
  }

  // In the stage: only with the key and a user nearer than the turn-off distance.
  for (int depth : {1399, 1400}) {
    PrepareRegions2 stage(StageSetup(40, 30, 35.0f),
                          StageParams({{"enable_fill_warped_invalid_depth", "1"},
                                       {"number_of_pixel_filled", "4"},
                                       {"body_erode_fg_right", "0"},
                                       {"body_erode_fg_left", "0"},
                                       {"run_finger_detection_from_depth_ir", "0"}}));
    Frame f(40, 30);
    f.labels(cv::Rect(10, 0, 10, 30)).setTo(5);
    f.depth.setTo(depth);
    f.users = {User(5, f.labels, f.depth)};
    f.Prepare(stage);
    EXPECT_EQ(f.fg.at<uint8_t>(5, 23), depth < 1400 ? 255 : 0) << depth;
    EXPECT_EQ(f.fg.at<uint8_t>(5, 24), 0) << depth;
  }
}

TEST(PrepareRegions2, FarBackgroundSeed) {
  // 0.0004 x 640 x 480 = 122.88 pixels from the nearest foreground pixel outside the background.
  PrepareRegions2 stage(StageSetup(640, 480, 570.0f), StageParams());
  ASSERT_FLOAT_EQ(stage.UcDistanceThreshold(), 122.88f);
  cv::Mat fg(480, 640, CV_8UC1, cv::Scalar(0)), bg(480, 640, CV_8UC1, cv::Scalar(0));
  fg.at<uint8_t>(0, 0) = 255;
  fg.at<uint8_t>(0, 300) = 255;  // inside the background: no seed
  bg.at<uint8_t>(0, 300) = 255;
  bg.at<uint8_t>(0, 200) = 255;  // in one mask only: never marked
  stage.ExtendBackgroundFarFromUser(fg, bg);
  EXPECT_EQ(bg.at<uint8_t>(0, 122), 0);
  EXPECT_EQ(bg.at<uint8_t>(0, 123), 1);
  EXPECT_EQ(bg.at<uint8_t>(61, 61), 0);   // L1 122
  EXPECT_EQ(bg.at<uint8_t>(61, 62), 1);   // L1 123
  EXPECT_EQ(bg.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(bg.at<uint8_t>(0, 200), 255);
  EXPECT_EQ(bg.at<uint8_t>(0, 300), 1);  // both masks agree and it is far from the seed

  // With the key, the previous frame's definite background seeds the background.
  PrepareRegions2 uc(StageSetup(160, 120, 142.0f),
                     StageParams({{"set_non_definite_uc", "1"}, {"run_finger_detection_from_depth_ir", "0"}}));
  LabelScene s;
  s.frame.users = {User(5, s.frame.labels, s.frame.depth)};
  s.frame.Prepare(uc);
  // First frame: the entry definite background was empty, so only far pixels (1) are background.
  EXPECT_EQ(cv::countNonZero((s.frame.bg != 0) & (s.frame.bg != 1)), 0);
  EXPECT_GT(cv::countNonZero(s.frame.bg), 0);
  s.frame.Prepare(uc);
  EXPECT_GT(cv::countNonZero(s.frame.bg == 255), 0);
}

TEST(PrepareRegions2, FingerStepsFollowTheUsersDistance) {
  // fx 300: the hand at 900 mm has 6-pixel fingers; the person stands at about 1200 mm.
  const depth_test::ScenePlanes scene = SyntheticScene(640, 480, 300.0f).HandTilt(15.0f).Render();
  const vmo::SetupInfo setup = StageSetup(640, 480, 300.0f);
  for (const char* off : {"99999", "1000"}) {
    SCOPED_TRACE(off);
    PrepareRegions2 stage(setup, StageParams({{"user_distance_to_turn_off_finger", off}}));
    Frame f(scene);
    f.users = {User(5, f.labels, f.depth)};
    ASSERT_GT(f.users[0].body.meanDepth, 1000);
    f.Prepare(stage);
    const cv::Mat fingers = scene.parts == depth_test::kPartFinger;
    if (std::string(off) == "1000") {
      EXPECT_EQ(cv::countNonZero(f.fingers), 0);
    } else {
      EXPECT_GT(cv::countNonZero((f.fingers == 255) & fingers), 0);
      EXPECT_EQ(cv::countNonZero((f.fingers != 0) & (f.fingers != 255)), 0);
    }
    // Whatever the finger steps push, it comes from the user's own pixels.
    EXPECT_EQ(cv::countNonZero(f.fg & (f.labels != 5)), 0);
  }
}

TEST(PrepareRegions2, RefinementWeightsOnlyWhenOnAndRefined) {
  const depth_test::ScenePlanes scene = SyntheticScene(160, 120, 142.0f).Render();
  for (const char* on : {"0", "1"}) {
    PrepareRegions2 stage(StageSetup(160, 120, 142.0f), StageParams({{"enable_adaptive_refine_depth_region", on}}));
    EXPECT_EQ(stage.NodeWeightAddition(), nullptr);
    Frame f(scene);
    // A ragged outline gives the refinement cells to work on.
    const cv::Mat ragged = depth_test::RaggedOutline(scene.truth == 5, 3, 6);
    f.labels.setTo(0, ragged == 0);
    f.labels.setTo(5, ragged);
    f.users = {User(5, f.labels, f.depth)};
    f.Prepare(stage);
    const cv::Mat* addition = stage.NodeWeightAddition();
    if (std::string(on) == "0") {
      EXPECT_EQ(addition, nullptr);
    } else {
      ASSERT_NE(addition, nullptr);
      EXPECT_EQ(addition->size(), cv::Size(160, 120));
      EXPECT_EQ(addition->type(), CV_32FC1);
      EXPECT_GT(cv::countNonZero(*addition), 0);
    }
  }
}

TEST(PrepareRegions2, HeadSearchBoxesSecondBoxAndHeadDepthMask) {
  const vmo::SetupInfo setup = StageSetup(160, 120, 142.0f);
  PrepareRegions2 stage(setup, StageParams({{"extract_head_depth_mask", "1"}, {"run_finger_detection_from_depth_ir", "0"}}));
  LabelScene s;
  vmo::userInfo u = User(5, s.frame.labels, s.frame.depth);
  u.head.valid = true;
  u.head.box = {100, 5, 25, 90, 70, 1150, 1250};  // area, top, bottom, right, left, near, far
  u.head.count = 100 * 1200;
  u.partB.valid = true;
  u.partB.box = {50, 30, 40, 100, 60, 1000, 1300};
  u.partB.innerCount = 7;
  s.frame.users = {u};
  s.frame.Prepare(stage);
  const UserBox& search = s.frame.users[0].head.innerBox;
  EXPECT_LT(search.left, 70);
  EXPECT_GT(search.right, 90);
  EXPECT_EQ(search.bottom, std::min(120, s.frame.users[0].body.bottom));  // down to the user's bottom
  EXPECT_EQ(s.frame.users[0].head.innerCount, 120000);
  EXPECT_TRUE(stage.SecondBoxCopy().found);
  EXPECT_EQ(stage.SecondBoxCopy().box.left, 60);
  // The head depth mask: head-range depth inside the search box only.
  const cv::Mat& mask = stage.HeadDepthMask();
  ASSERT_EQ(mask.size(), cv::Size(160, 120));
  const cv::Rect r(search.left, search.top, search.right - search.left, search.bottom - search.top);
  cv::Mat outside = cv::Mat(120, 160, CV_8UC1, cv::Scalar(255));
  outside(r).setTo(0);
  EXPECT_EQ(cv::countNonZero(mask & outside), 0);
  EXPECT_TRUE(All(mask, (s.frame.depth > 1150) & (s.frame.depth < 1250) & ~outside, 255));
  EXPECT_GT(cv::countNonZero(mask), 0);

  // Two users: boxes for both, the copy reset, the mask kept.
  const cv::Mat kept = mask.clone();
  vmo::userInfo other = User(7, s.frame.labels, s.frame.depth);
  s.frame.users = {u, other};
  s.frame.Prepare(stage);
  EXPECT_FALSE(stage.SecondBoxCopy().found);
  EXPECT_EQ(stage.SecondBoxCopy().box, FeatureBox::Empty());
  EXPECT_EQ(stage.SecondBoxCopy().secondBox.furtherValue, 7);  // its second box keeps its values
  EXPECT_EQ(s.frame.users[1].head.innerBox.left, s.frame.users[1].body.left);
  EXPECT_EQ(cv::countNonZero(stage.HeadDepthMask() != kept), 0);

  // A head far outside the image: its search box is empty and nothing is read outside.
  u.head.box = {100, 5000, 5010, 90000, 89990, 1150, 1250};
  u.partB.valid = false;
  s.frame.users = {u};
  s.frame.Prepare(stage);
  EXPECT_EQ(cv::countNonZero(stage.HeadDepthMask()), 0);
}

TEST(PrepareRegions2, RefusesPlanesOfAnotherSize) {
  PrepareRegions2 stage(StageSetup(64, 48, 60.0f), StageParams());
  Frame good(64, 48);
  good.fg.setTo(9);
  const cv::Mat wide(48, 65, CV_32SC1, cv::Scalar(0)), grey(48, 64, CV_8UC1, cv::Scalar(0));
  const cv::Mat shortDepth(47, 64, CV_16SC1, cv::Scalar(0));
  cv::Mat smallMask(48, 63, CV_8UC1, cv::Scalar(0));
  cv::Mat byteFingers(48, 64, CV_8UC1, cv::Scalar(0));
  std::vector<vmo::userInfo> users;
  auto expectRefused = [&](auto call) {
    EXPECT_THROW(call(), std::invalid_argument);
    EXPECT_EQ(cv::countNonZero(good.fg != 9), 0);
  };
  Frame& g = good;
  expectRefused([&] { stage.Prepare(g.depth, g.depth, wide, g.infrared, g.colour, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(g.depth, shortDepth, g.labels, g.infrared, g.colour, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(shortDepth, g.depth, g.labels, g.infrared, g.colour, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(g.depth, g.depth, g.labels, shortDepth, g.colour, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(g.depth, g.depth, g.labels, g.infrared, grey, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(g.depth, g.depth, g.labels, g.infrared, g.colour, users, g.fg, g.dbg, smallMask, g.bg, g.fingers, false); });
  expectRefused([&] { stage.Prepare(g.depth, g.depth, g.labels, g.infrared, g.colour, users, g.fg, g.dbg, g.pfg, g.bg, byteFingers, false); });
  // Without infrared the frame still runs.
  stage.Prepare(g.depth, g.depth, g.labels, cv::Mat(), g.colour, users, g.fg, g.dbg, g.pfg, g.bg, g.fingers, false);
  EXPECT_EQ(cv::countNonZero(good.fg), 0);
}

}  // namespace
