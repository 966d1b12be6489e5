// Depth process: the region map and weights, outputs in place or resized with the users scaled,
// the HDR trigger, the close-object test, align_depth off, the HDR frame modes, configuration
// errors, refused planes, and a run of the synthetic scene.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "TruthTracker.h"
#include "depth/DepthProcessTypical.h"
#include "depth/DepthPreprocess.h"
#include "frames/VmoFrame.h"
#include "vmolog.h"

namespace {

using depth_test::ScenePlanes;
using depth_test::SyntheticScene;
using depth_test::TruthTracker;

vmo::SetupInfo ProcessSetup(int width, int height) {
  vmo::SetupInfo s;
  s.colorWidth = s.depthWidth = width;
  s.colorHeight = s.depthHeight = height;
  s.colorFx = s.colorFy = s.depthFx = s.depthFy = 0.89f * width;
  s.colorCx = s.depthCx = width / 2.0f;
  s.colorCy = s.depthCy = height / 2.0f;
  return s;
}

// A flat wall at 1000 mm without anyone in front of it.
ScenePlanes Flat(int width, int height) {
  ScenePlanes p;
  p.depth = cv::Mat(height, width, CV_16SC1, cv::Scalar(1000));
  p.infrared = cv::Mat(height, width, CV_16SC1, cv::Scalar(50));
  p.bgr = cv::Mat(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
  // Two floats per pixel, hence the doubled width. The map holds normalised pixel centres, so
  // depth and colour coincide: at width 20, column 0 maps to 0.5 / 20 = 0.025.
  p.uv = cv::Mat(height, width * 2, CV_32FC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      p.uv.at<float>(y, 2 * x) = (x + 0.5f) / width;
      p.uv.at<float>(y, 2 * x + 1) = (y + 0.5f) / height;
    }
  p.truth = cv::Mat(height, width, CV_32SC1, cv::Scalar(0));
  return p;
}

// Writes the masks and finger map a test hands it.
class HandMadeRegions : public RegionPreparationStage {
 public:
  // Ignores the input planes and copies the test's masks out. A test has to set all four masks
  // before a run, because copying an empty cv::Mat releases its destination. The finger map has to
  // arrive already allocated as float, since it is only filled here.
  void Prepare(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
               std::vector<vmo::userInfo>&, cv::Mat& foreground, cv::Mat& definiteBackground,
               cv::Mat& possibleForeground, cv::Mat& background, cv::Mat& fingerMap, bool) override {
    fg.copyTo(foreground);
    dbg.copyTo(definiteBackground);
    pfg.copyTo(possibleForeground);
    bg.copyTo(background);
    fingerMap.setTo(0);
    if (fingerPixel) fingerMap.at<float>(0, 0) = 255.0f;
  }
  // With no addition supplied, the weights a test expects follow from its masks alone.
  const cv::Mat* NodeWeightAddition() const override { return nullptr; }

  cv::Mat fg, dbg, pfg, bg;
  // When set, pixel (0, 0) of the finger map becomes 255: the smallest possible finger detection.
  bool fingerPixel = false;
};

// Records the calls of the HDR region stage.
class RecordingHdrStage : public HdrRegionStage {
 public:
  explicit RecordingHdrStage(std::vector<std::string>& log) : log_(log) {}
  void StoreReference(const cv::Mat&, const cv::Mat&) override { log_.push_back("store"); }
  // Leaves its output planes untouched and reports success, so tests using this stage can check
  // only the order of calls.
  int ProcessHdrFrame(const cv::Mat&, const cv::Mat&, const vmo::FrameMode& mode, std::vector<vmo::userInfo>&,
                      cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, const cv::Mat&) override {
    log_.push_back("process " + std::to_string(mode.mode));
    return 0;
  }

 private:
  // Refers to the test's own vector, which lets the test read the log after the stage has been
  // moved into the process.
  std::vector<std::string>& log_;
};

// One depth process with a truth tracker, its input planes and its outputs.
struct Rig {
  // The tracker's raw pointer is taken before ownership moves to the process. Outputs start with
  // marker values (-7, and 9, which is no region code the tests expect), so a buffer left
  // unwritten shows up. The aligned planes keep the input size even when another output size is
  // asked for.
  Rig(int width, int height, const ParamMap& overrides = {}, cv::Size output = {})
      : setup(ProcessSetup(width, height)), planes(Flat(width, height)) {
    process = std::make_unique<DepthProcessTypical>(setup, &overrides);
    auto scripted = std::make_unique<TruthTracker>(setup, DepthProcess::CreateDepthParams());
    tracker = scripted.get();
    process->SetUserTracker(std::move(scripted));
    if (output.empty()) output = cv::Size(width, height);
    weights = cv::Mat(output, CV_32FC1, cv::Scalar(-7));
    region = cv::Mat(output, CV_8UC1, cv::Scalar(9));
    fingers = cv::Mat(output, CV_32FC1, cv::Scalar(-7));
    aligned = cv::Mat(height, width, CV_16SC1);
    alignedIr = cv::Mat(height, width, CV_16SC1);
    refMask = cv::Mat::zeros(height, width, CV_8UC1);
  }

  // Hands the current truth to the tracker first, so a test may swap planes between runs. Mode 0
  // is a regular frame; the reference mode matters only to the HDR tests.
  int Run(int mode = 0, int refMode = 0) {
    tracker->SetTruth(planes.truth);
    return process->Run(planes.depth, planes.infrared, planes.uv, planes.bgr, planes.bgr, cv::Mat(), planes.bgr,
                        refMask, false, nullptr, users, preOut, aligned, alignedIr, weights, region,
                        vmo::FrameMode{mode}, vmo::FrameMode{refMode}, fingers, firstUser, true, false);
  }

  // The reference stays usable after the move because the stage object itself does not move, only
  // its ownership. It is valid for as long as the process keeps this stage.
  HandMadeRegions& UseHandMadeRegions() {
    auto stage = std::make_unique<HandMadeRegions>();
    HandMadeRegions& ref = *stage;
    process->SetRegionPreparation(std::move(stage));
    return ref;
  }

  vmo::SetupInfo setup;
  ScenePlanes planes;
  std::unique_ptr<DepthProcessTypical> process;
  // Not owned: it points into the process and dangles once the process replaces its tracker.
  TruthTracker* tracker = nullptr;
  std::vector<vmo::userInfo> users;
  cv::Mat preOut, aligned, alignedIr, weights, region, fingers, firstUser, refMask;
};

TEST(DepthProcess, RegionMapAndWeightsFromHandMadeMasks) {
  Rig rig(20, 6);
  HandMadeRegions& masks = rig.UseHandMadeRegions();
  // Foreground: columns 0..9; background: 10..19, of which 15..19 definite; one held-back pixel
  // and one pixel that is both definite foreground and definite background.
  masks.fg = cv::Mat::zeros(6, 20, CV_8UC1);
  masks.fg.colRange(0, 10).setTo(255);
  // Background is the exact inverse of foreground, so one of the two distances is 0 at any pixel
  // and the expected weight is a single distance with its sign.
  cv::bitwise_not(masks.fg, masks.bg);
  masks.pfg = cv::Mat::zeros(6, 20, CV_8UC1);
  masks.pfg.at<uint8_t>(2, 3) = 255;
  masks.dbg = cv::Mat::zeros(6, 20, CV_8UC1);
  masks.dbg.colRange(15, 20).setTo(255);
  masks.dbg.at<uint8_t>(3, 5) = 255;
  ASSERT_EQ(rig.Run(), 0);

  struct Case { int row, col; int code; float weight; };
  const Case cases[] = {
      {0, 0, 3, 1000.0f},    // definite foreground
      {2, 3, 0, 7.0f},       // held back: foreground distance 10 - 3
      {3, 5, 4, 5.0f},       // both: foreground distance minus background distance (0)
      {0, 15, 1, -1000.0f},  // definite background
      {4, 12, 0, -3.0f},     // open background: 0 - (12 - 9)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.col);
    EXPECT_EQ(rig.region.at<uint8_t>(c.row, c.col), c.code);
    EXPECT_EQ(rig.weights.at<float>(c.row, c.col), c.weight);
  }
  // Of the 60 foreground pixels, the held-back one gets code 0 and the doubly marked one code 4,
  // which leaves 58.
  EXPECT_EQ(cv::countNonZero(rig.region == 3), 6 * 10 - 2);
  // The map started at -7, so a count of 0 also proves that it was written.
  EXPECT_EQ(cv::countNonZero(rig.fingers), 0);
}

TEST(DepthProcess, SameSizeOutputsAreWrittenInPlace) {
  Rig rig(160, 120);
  SyntheticScene scene(160, 120, 0.89f * 160);
  rig.planes = scene.Render();
  // cv::Mat reallocates only when size or type changes. Comparing the data pointers after the run
  // shows that the caller's buffers were filled and not swapped for new ones.
  const uchar* weights = rig.weights.data;
  const uchar* region = rig.region.data;
  const uchar* fingers = rig.fingers.data;
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.weights.data, weights);
  EXPECT_EQ(rig.region.data, region);
  EXPECT_EQ(rig.fingers.data, fingers);
  const int centre = scene.PersonCentre();
  EXPECT_EQ(rig.region.at<uint8_t>(110, centre), 3);
  EXPECT_EQ(rig.weights.at<float>(110, centre), 1000.0f);
  EXPECT_EQ(rig.region.at<uint8_t>(110, 2), 1);  // the wall
  EXPECT_EQ(rig.weights.at<float>(110, 2), -1000.0f);
  ASSERT_EQ(rig.users.size(), 1u);
  EXPECT_EQ(rig.users[0].id, 5);
  // The first user's depth: the processed depth on the user's pixels, 0 elsewhere.
  ASSERT_EQ(rig.firstUser.size(), cv::Size(160, 120));
  const cv::Mat& labels = rig.process->GetDepthRegion();
  const cv::Mat& depth = rig.process->GetProcessedDepth();
  EXPECT_EQ(cv::norm(rig.firstUser, depth, cv::NORM_INF, labels == 5), 0.0);
  // The masked norm looks only at the user's pixels; the count is what catches values outside
  // them. It relies on the processed depth being non-zero across the user.
  EXPECT_EQ(cv::countNonZero(rig.firstUser), cv::countNonZero(labels == 5));

  // After the cut: each track's hair detector is shown the frame's result mask.
  vmo::frame_sizes_t sizes;
  sizes.colorSize = sizes.depthSize = sizes.colorProcSize = sizes.workSize = sizes.depthProcSize =
      sizes.outputSize = cv::Size(160, 120);
  const vmo::Frame frame(sizes);
  // There is no result to compare: the test passes here if the call returns without throwing.
  rig.process->Update(frame);
}

TEST(DepthProcess, WarpDepthForwardsToThePreprocessor) {
  Rig rig(64, 48);
  const ScenePlanes in = SyntheticScene(64, 48, 0.89f * 64).Render();
  cv::Mat viaProcess(48, 64, CV_16SC1), direct(48, 64, CV_16SC1);
  rig.process->warpDepth(in.depth, in.uv, viaProcess);
  DepthPreprocess(rig.setup, DepthProcess::CreateDepthParams()).WarpDepth(in.depth, in.uv, direct);
  EXPECT_EQ(cv::norm(viaProcess, direct, cv::NORM_INF), 0.0);
  // Agreement between the two warps would also hold if both were wrong in the same way, so one
  // bottom-row pixel is tied to the input depth.
  EXPECT_EQ(viaProcess.at<int16_t>(47, 32), in.depth.at<int16_t>(47, 32));
}

TEST(DepthProcess, OtherOutputSizesGetNearestCopiesAndScaledUsers) {
  SyntheticScene scene(320, 240, 0.89f * 320);
  Rig same(320, 240);
  Rig wide(320, 240, {}, cv::Size(640, 480));
  same.planes = wide.planes = scene.Render();
  ASSERT_EQ(same.Run(), 0);
  ASSERT_EQ(wide.Run(), 0);
  cv::Mat expected;
  // From 320 x 240 to 640 x 480 each pixel becomes a 2 x 2 block. Nearest-neighbour copying
  // matters for the region map, as blending codes 1 and 3 would invent a 2.
  cv::resize(same.region, expected, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(expected, wide.region, cv::NORM_INF), 0.0);
  cv::resize(same.weights, expected, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(expected, wide.weights, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(wide.fingers), 0);
  ASSERT_EQ(same.users.size(), 1u);
  ASSERT_EQ(wide.users.size(), 1u);
  EXPECT_EQ(wide.users[0].body.left, 2 * same.users[0].body.left);
  EXPECT_EQ(wide.users[0].body.right, 2 * same.users[0].body.right);
  EXPECT_EQ(wide.users[0].body.bottom, 2 * same.users[0].body.bottom);
  // Both sides double, so the area grows by 2 * 2 = 4.
  EXPECT_EQ(wide.users[0].body.pixelCount, 4 * same.users[0].body.pixelCount);

  // An output of another aspect: users still follow the width, and that is logged once.
  int logged = 0;
  // Registered after the first two rigs have run, so their messages cannot be counted. The lambda
  // captures a local by reference and has to be removed before that local goes away.
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int, std::string_view) {
    if (channel == "DepthProcess") ++logged;
  });
  Rig flat(320, 240, {}, cv::Size(640, 240));
  flat.planes = scene.Render();
  ASSERT_EQ(flat.Run(), 0);
  // A second frame on the same process must not log again; the total is checked after both.
  ASSERT_EQ(flat.Run(), 0);
  vmo::logapi::RemoveRecordSink(sink);
  EXPECT_EQ(logged, 1);
  ASSERT_EQ(flat.users.size(), 1u);
  // The height factor is 240 / 240 = 1, yet the top edge doubles, because the width factor 640 /
  // 320 = 2 is applied to both axes.
  EXPECT_EQ(flat.users[0].body.top, 2 * same.users[0].body.top);
}

TEST(DepthProcess, HdrTriggerFollowsFramesWithoutFingers) {
  Rig rig(16, 12);
  HandMadeRegions& masks = rig.UseHandMadeRegions();
  // All four masks share one zero image, which is fine because the stage only copies from them.
  masks.fg = masks.dbg = masks.pfg = masks.bg = cv::Mat::zeros(12, 16, CV_8UC1);
  const vmo::UESignal trigger{1};
  EXPECT_EQ(rig.process->GetTriggerSignal(trigger), 1);
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.process->GetTriggerSignal(trigger), 1);
  masks.fingerPixel = true;
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.fingers.at<float>(0, 0), 255.0f);
  EXPECT_EQ(rig.process->GetTriggerSignal(trigger), 0);
  // Only signal value 1 is held back by a finger frame; 2 and 0 still answer 1 at the same moment.
  EXPECT_EQ(rig.process->GetTriggerSignal(vmo::UESignal{2}), 1);
  EXPECT_EQ(rig.process->GetTriggerSignal(vmo::UESignal{0}), 1);
  masks.fingerPixel = false;
  // The trigger returns on the 30th frame in a row without fingers: frame 29 still answers 0,
  // frame 30 answers 1.
  for (int frame = 1; frame <= 30; ++frame) {
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.process->GetTriggerSignal(trigger), frame >= 30 ? 1 : 0) << "frame " << frame;
  }
  // HDR frames leave the trigger alone.
  masks.fingerPixel = true;
  ASSERT_EQ(rig.Run(2), 0);
  EXPECT_EQ(rig.process->GetTriggerSignal(trigger), 1);
}

TEST(DepthProcess, CheckDepthCountsCloseFrames) {
  Rig rig(16, 12);
  cv::Mat depth(10, 40, CV_16SC1, cv::Scalar(1000));
  // Two of ten rows are 80 of 400 pixels, or 20 %; the half row added next brings it to 100, or 25
  // %.
  depth.rowRange(0, 2).setTo(250);
  depth.rowRange(2, 3).colRange(0, 20).setTo(250);  // 25 % of the pixels
  depth.at<int16_t>(9, 0) = -5;                     // no measurement: never close
  // Ten close frames are not enough; the eleventh is the first to answer true.
  for (int frame = 1; frame <= 10; ++frame) EXPECT_FALSE(rig.process->checkDepth(depth)) << frame;
  EXPECT_TRUE(rig.process->checkDepth(depth));
  // A frame that does not count takes one back; an empty image counts nothing.
  EXPECT_FALSE(rig.process->checkDepth(cv::Mat()));
  // An empty image does not restart the ten-frame wait: the next close frame answers true at once.
  EXPECT_TRUE(rig.process->checkDepth(depth));
  cv::Mat fifth(10, 40, CV_16SC1, cv::Scalar(1000));
  fifth.rowRange(0, 2).setTo(250);  // exactly 20 %: not more than the ratio
  EXPECT_FALSE(rig.process->checkDepth(fifth));
  EXPECT_THROW(rig.process->checkDepth(cv::Mat(4, 4, CV_16UC1)), std::invalid_argument);
}

TEST(DepthProcess, AlignDepthOffLeavesTheOutputsAndAppendsOneDefaultUser) {
  Rig rig(160, 120, {{"align_depth", "0"}});
  SyntheticScene scene(160, 120, 0.89f * 160);
  rig.planes = scene.Render();
  rig.users.assign(3, vmo::userInfo());
  // Id 9 marks the caller's entries, so an id of 0 afterwards shows that they were replaced by a
  // default user.
  for (vmo::userInfo& u : rig.users) u.id = 9;
  // Clones are needed, since plain cv::Mat copies would share pixels with the outputs and the
  // comparison could never fail.
  const cv::Mat weights = rig.weights.clone(), region = rig.region.clone(), fingers = rig.fingers.clone();
  EXPECT_EQ(rig.Run(), -1);
  EXPECT_EQ(cv::norm(weights, rig.weights, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(region, rig.region, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fingers, rig.fingers, cv::NORM_INF), 0.0);
  ASSERT_EQ(rig.users.size(), 1u);
  EXPECT_EQ(rig.users[0].id, 0);
  EXPECT_EQ(rig.Run(), -1);
  // The list does not grow from frame to frame: a second run still leaves one entry.
  EXPECT_EQ(rig.users.size(), 1u);
  EXPECT_EQ(rig.firstUser.size(), cv::Size(160, 120));
  // The first user's depth is still produced although the run returns -1.
  EXPECT_GT(cv::countNonZero(rig.firstUser), 0);
  // No one tracked: the list stays as the caller left it.
  rig.planes.truth.setTo(0);
  rig.users.assign(2, vmo::userInfo());
  EXPECT_EQ(rig.Run(), -1);
  EXPECT_EQ(rig.users.size(), 2u);
}

TEST(DepthProcess, HdrFrameModes) {
  Rig rig(64, 48);
  SyntheticScene scene(64, 48, 0.89f * 64);
  rig.planes = scene.Render();
  ASSERT_EQ(rig.Run(0), 0);
  EXPECT_EQ(rig.tracker->Calls(), 1);
  // Mode 2 skips the depth half; the HDR stage weighs every pixel by its distances to the eroded
  // reference mask and its eroded inverse, with nothing definite.
  rig.refMask.setTo(0);
  rig.refMask(cv::Rect(10, 10, 20, 20)).setTo(255);
  ASSERT_EQ(rig.Run(2, 0), 0);
  EXPECT_EQ(rig.tracker->Calls(), 1);
  EXPECT_EQ(cv::countNonZero(rig.region), 0);
  // Row 20, column 20 lies inside the square, which spans 10 to 29 both ways; row 40, column 50
  // lies outside, hence the opposite sign.
  EXPECT_GT(rig.weights.at<float>(20, 20), 0.0f);
  EXPECT_LT(rig.weights.at<float>(40, 50), 0.0f);

  std::vector<std::string> log;
  rig.process->SetHeadRegionStage(std::make_unique<RecordingHdrStage>(log));
  ASSERT_EQ(rig.Run(3, 0), 0);
  ASSERT_EQ(rig.Run(3, 3), 0);
  ASSERT_EQ(rig.Run(1, 0), 0);
  // The reference is stored once, ahead of the first mode 3 frame. The frame whose reference mode
  // is also 3 and the mode 1 frame add only a process call.
  EXPECT_EQ(log, (std::vector<std::string>{"store", "process 3", "process 3", "process 1"}));
  EXPECT_EQ(rig.tracker->Calls(), 2);  // mode 1 refines depth
}

TEST(DepthProcess, InitAgainEmptiesTheTracksAndRearmsTheTrigger) {
  Rig rig(64, 48);
  HandMadeRegions& masks = rig.UseHandMadeRegions();
  masks.fg = masks.dbg = masks.pfg = masks.bg = cv::Mat::zeros(48, 64, CV_8UC1);
  masks.fingerPixel = true;
  rig.planes = SyntheticScene(64, 48, 0.89f * 64).Render();
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.process->GetUserList().size(), 1u);
  EXPECT_EQ(rig.process->GetTriggerSignal(vmo::UESignal{1}), 0);
  ParamMap params = DepthProcessTypical::CreateCameraParams();
  rig.process->Init(rig.setup, nullptr, params);
  // Rig::Run calls through this pointer, so this rig cannot run again after this line.
  rig.tracker = nullptr;  // replaced by Init
  EXPECT_TRUE(rig.process->GetUserList().empty());
  EXPECT_EQ(rig.process->GetTriggerSignal(vmo::UESignal{1}), 1);
}

TEST(DepthProcess, ConfigurationErrors) {
  struct Bare : DepthProcess {
    // Takes the parameters by value and runs the base class Init on them, so a missing key
    // surfaces as an exception from the constructor.
    Bare(const vmo::SetupInfo& setup, ParamMap params) : DepthProcess(setup) { Init(setup, nullptr, params); }
  };
  for (const char* key : {"reset_frame", "table_mode", "max_depth"}) {
    ParamMap params = DepthProcess::CreateDepthParams();
    params.erase(key);
    try {
      Bare process(ProcessSetup(16, 12), params);
      ADD_FAILURE() << key;
    } catch (const std::out_of_range& e) {
      // The text is compared exactly, including the two spaces after the colon.
      EXPECT_STREQ(e.what(), "map::at:  key not found") << key;
    }
  }
  // 40000 is a well-formed number but exceeds 32767, the largest signed 16-bit value; the
  // conversion throws instead of wrapping.
  const ParamMap malformed{{"reset_close_depth", "40000"}};
  EXPECT_THROW(DepthProcessTypical(ProcessSetup(16, 12), &malformed), boost::bad_lexical_cast);
  vmo::SetupInfo small = ProcessSetup(16, 12);
  // Depth is now 15 wide against 16 for colour; the two sizes have to match.
  small.depthWidth = 15;
  EXPECT_THROW(DepthProcessTypical(small, nullptr), std::invalid_argument);
  EXPECT_THROW(DepthProcessTypical(ProcessSetup(0, 0), nullptr), std::invalid_argument);
  // The unmodified setup is accepted, so the refusals above come from the one thing each of them
  // changed.
  EXPECT_NO_THROW(DepthProcessTypical(ProcessSetup(16, 12), nullptr));
}

TEST(DepthProcess, RefusesPlanesItCannotReadAndTouchesNothing) {
  Rig rig(32, 24);
  rig.users.assign(2, vmo::userInfo());
  const cv::Mat weights = rig.weights.clone();
  // Checks more than the exception: weights and users are unchanged and the tracker was not
  // called, so planes are validated before any work starts.
  auto expectRefused = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_THROW(rig.Run(), std::invalid_argument);
    EXPECT_EQ(cv::norm(weights, rig.weights, cv::NORM_INF), 0.0);
    EXPECT_EQ(rig.users.size(), 2u);
    EXPECT_EQ(rig.tracker->Calls(), 0);
  };
  // This copy shares pixels with the rig's planes. It stays good because the cases below replace
  // whole planes and do not write into them.
  const ScenePlanes good = rig.planes;
  rig.planes.bgr = good.bgr.colRange(0, 31).clone();
  expectRefused("narrow colour");
  rig.planes.bgr = cv::Mat(24, 32, CV_8UC1);
  expectRefused("grey colour");
  rig.planes = good;
  rig.aligned = cv::Mat(24, 31, CV_16SC1);
  expectRefused("narrow aligned depth");
  // Restored before the next case, so that exactly one plane is wrong each time.
  rig.aligned = cv::Mat(24, 32, CV_16SC1);
  rig.planes.depth = cv::Mat(24, 32, CV_32FC1);
  expectRefused("float depth");
  rig.planes = good;
  cv::Mat goodRegion = rig.region;
  rig.region = cv::Mat(24, 32, CV_16UC1);
  expectRefused("16-bit region map");
  rig.region = goodRegion;
  rig.refMask = cv::Mat(23, 32, CV_8UC1);
  EXPECT_THROW(rig.Run(2), std::invalid_argument);
  // The short mask from the line above is still in place, and earlier refusals have not left the
  // process unusable.
  EXPECT_EQ(rig.Run(), 0);  // a regular frame does not read the reference mask
}

TEST(DepthProcessConcurrent, ThirtyFramesOfTheMovingScene) {
  SyntheticScene scene(160, 120, 0.89f * 160);
  scene.Sequence(depth_test::SceneSequence::kMoving).Noise(5, 3);
  // One process serves all 30 frames, so tracks and other state carry over as the person moves.
  Rig rig(160, 120);
  for (int frame = 0; frame < 30; ++frame) {
    rig.planes = scene.Render(frame);
    ASSERT_EQ(rig.Run(), 0);
    // Definite foreground lies inside the person, definite background outside; never both.
    const cv::Mat person = rig.planes.truth >= 5;
    // OpenCV comparisons yield 0 or 255, so the bitwise operators act as true set operations on
    // these masks.
    EXPECT_EQ(cv::countNonZero((rig.region == 3) & ~person), 0) << frame;
    EXPECT_EQ(cv::countNonZero((rig.region == 1) & person), 0) << frame;
    EXPECT_EQ(cv::countNonZero(rig.region == 4), 0) << frame;
    // Keeps the background check from passing merely because nothing was marked as background.
    EXPECT_GT(cv::countNonZero(rig.region == 1), 0) << frame;
    // Near or past the right border of the 160-pixel frame the centre column is no usable probe,
    // so those frames skip it.
    if (scene.PersonCentre(frame) < 150) {
      EXPECT_EQ(rig.region.at<uint8_t>(100, scene.PersonCentre(frame)), 3) << frame;
    }
  }
  // The moving person keeps a single track throughout; losing and finding them again must not
  // leave a second one.
  EXPECT_EQ(rig.process->GetUserList().size(), 1u);
}

}  // namespace
