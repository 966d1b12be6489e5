// Camera-family depth processes: each builds from its family's defaults alone and runs frames of
// the synthetic scene at its engine's size; a raw plane too small for its family is refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "TruthTracker.h"
#include "depth/DepthPreprocessDs415.h"
#include "depth/DepthPreprocessSk.h"
#include "depth/DepthProcessAquifi.h"
#include "depth/DepthProcessDs.h"
#include "depth/DepthProcessDs415.h"
#include "depth/DepthProcessDs5.h"
#include "depth/DepthProcessIVCam15.h"
#include "depth/DepthProcessMantis.h"
#include "depth/DepthProcessMora.h"
#include "depth/DepthProcessPgMs.h"
#include "depth/DepthProcessPgRs.h"
#include "depth/DepthProcessPrimesense.h"
#include "depth/DepthProcessSk.h"
#include "depth/DepthProcessSynthetic.h"
#include "depth/DepthProcessTypical.h"
#include "frames/VmoFrame.h"

namespace {

using depth_test::ScenePlanes;
using depth_test::SyntheticScene;

// Passes a null override pointer, so the process is built from its family's defaults alone.
// Returning the base pointer gives every instantiation the same signature, which lets each one fit
// FamilyRun::make.
template <class Process>
std::unique_ptr<DepthProcess> Make(const vmo::SetupInfo& setup) {
  return std::make_unique<Process>(setup, nullptr);
}

// One table row per family. The three sizes are independent: Mantis processes at 160x90, aligns
// depth to 160x120 and reads a 320x240 raw plane. The processing size must fit inside the depth
// size, because FamilyRig::Run cuts the colour out of an image rendered at the depth size.
struct FamilyRun {
  const char* name;
  std::function<std::unique_ptr<DepthProcess>(const vmo::SetupInfo&)> make;
  cv::Size processing;  // the colour (processing) size
  cv::Size depth;       // the aligned depth size
  cv::Size raw;         // the camera's depth plane
  // True makes the test expect std::invalid_argument for a raw plane one column narrower than the
  // aligned depth; false only skips that check.
  bool refusesSmallRaw;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FamilyRun's namespace.
// Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const FamilyRun& run, std::ostream* os) { *os << run.name; }

// Ds415, Mantis and Primesense get a raw plane twice the depth size in each direction; for the
// others the two are equal. Names become test-name suffixes, so they must be unique and hold only
// letters, digits or underscores.
const FamilyRun kRuns[] = {
    {"Typical", Make<DepthProcessTypical>, {320, 240}, {320, 240}, {320, 240}, false},
    {"Aquifi", Make<DepthProcessAquifi>, {320, 240}, {320, 240}, {320, 240}, false},  // no second image: clamp
    {"Ds", Make<DepthProcessDs>, {320, 240}, {320, 240}, {320, 240}, false},
    {"Ds415", Make<DepthProcessDs415>, {320, 180}, {320, 180}, {640, 360}, true},
    {"Ds5", Make<DepthProcessDs5>, {320, 180}, {320, 180}, {320, 180}, false},
    {"IVCam15", Make<DepthProcessIVCam15>, {320, 240}, {320, 240}, {320, 240}, false},
    {"Mantis", Make<DepthProcessMantis>, {160, 90}, {160, 120}, {320, 240}, true},
    {"Mora", Make<DepthProcessMora>, {320, 240}, {320, 240}, {320, 240}, false},
    {"PgMs", Make<DepthProcessPgMs>, {256, 192}, {256, 192}, {256, 192}, true},
    {"PgRs", Make<DepthProcessPgRs>, {256, 192}, {256, 192}, {256, 192}, true},
    {"Primesense", Make<DepthProcessPrimesense>, {320, 240}, {320, 240}, {640, 480}, true},
    {"Sk", Make<DepthProcessSk>, {320, 240}, {320, 240}, {320, 240}, false},
    {"Synthetic", Make<DepthProcessSynthetic>, {320, 180}, {320, 180}, {320, 180}, true},
};

// Focal lengths are 0.89 of the width and principal points sit at the centre: a 320x240 plane gets
// 284.8 and (160, 120). FamilyRig renders its scenes with the same factor, so change both
// together.
vmo::SetupInfo MakeSetup(const FamilyRun& run) {
  vmo::SetupInfo s;
  s.colorWidth = run.processing.width;
  s.colorHeight = run.processing.height;
  s.depthWidth = run.depth.width;
  s.depthHeight = run.depth.height;
  s.colorFx = s.colorFy = 0.89f * run.processing.width;
  s.depthFx = s.depthFy = 0.89f * run.depth.width;
  s.colorCx = run.processing.width / 2.0f;
  s.colorCy = run.processing.height / 2.0f;
  s.depthCx = run.depth.width / 2.0f;
  s.depthCy = run.depth.height / 2.0f;
  return s;
}

// One family process with a truth tracker; the scene is rendered at the raw size for the camera
// planes and at the depth size for the truth and the colour.
class FamilyRig {
 public:
  explicit FamilyRig(const FamilyRun& run)
      : run_(run),
        raw_(SyntheticScene(run.raw.width, run.raw.height, 0.89f * run.raw.width)),
        aligned_(SyntheticScene(run.depth.width, run.depth.height, 0.89f * run.depth.width)) {
    raw_.Noise(5, 7);  // frames differ by their noise; the truth stays where the depth is
    const vmo::SetupInfo setup = MakeSetup(run);
    process_ = run.make(setup);
    // The raw pointer is taken before the move, since the process then owns the tracker and the
    // rig still has to feed it each frame's truth.
    auto tracker = std::make_unique<depth_test::TruthTracker>(setup, DepthProcess::CreateDepthParams());
    tracker_ = tracker.get();
    process_->SetUserTracker(std::move(tracker));
    alignedDepth_.create(run.depth, CV_16SC1);
    alignedInfrared_.create(run.depth, CV_16SC1);
    weights_.create(run.processing, CV_32FC1);
    region_.create(run.processing, CV_8UC1);
    fingers_.create(run.processing, CV_32FC1);
    refMask_ = cv::Mat::zeros(run.processing, CV_8UC1);
  }

  // Both scenes are rendered for the same frame index, and the truth is set before the process
  // runs so that the tracker holds this frame's truth, not the previous one's. An override
  // replaces the depth only; infrared and UV keep the raw size.
  int Run(int frame, const cv::Mat* depthOverride = nullptr) {
    const ScenePlanes in = raw_.Render(frame);
    const ScenePlanes truth = aligned_.Render(frame);
    tracker_->SetTruth(truth.truth);
    // Takes the top-left part at the processing size: for Mantis the upper 90 of 120 rows, for
    // equal sizes the whole image.
    const cv::Mat colour = truth.bgr(cv::Rect(cv::Point(0, 0), run_.processing)).clone();
    const cv::Mat& depth = depthOverride ? *depthOverride : in.depth;
    return process_->Run(depth, in.infrared, in.uv, colour, colour, cv::Mat(), colour, refMask_, false, nullptr,
                         users_, rangeDepth_, alignedDepth_, alignedInfrared_, weights_, region_,
                         vmo::FrameMode{0}, vmo::FrameMode{0}, fingers_, firstUser_, true, false);
  }

  const DepthProcess& Process() const { return *process_; }
  const cv::Mat& Region() const { return region_; }
  const cv::Mat& AlignedDepth() const { return alignedDepth_; }
  int PersonCentre() const { return aligned_.PersonCentre(); }

 private:
  FamilyRun run_;
  SyntheticScene raw_;
  SyntheticScene aligned_;
  std::unique_ptr<DepthProcess> process_;
  // Not owned: it points at the tracker held by process_ and is valid only while that tracker
  // lives.
  depth_test::TruthTracker* tracker_ = nullptr;
  std::vector<vmo::userInfo> users_;
  cv::Mat rangeDepth_, alignedDepth_, alignedInfrared_, weights_, region_, fingers_, firstUser_, refMask_;
};

class FamilyProcess : public testing::TestWithParam<FamilyRun> {};

TEST_P(FamilyProcess, RunsTheSceneAtItsEngineSize) {
  const FamilyRun& run = GetParam();
  FamilyRig rig(run);
  // One rig runs all ten frames, so state carried between frames is exercised too; the assertion
  // stops at the first frame that returns nonzero.
  for (int frame = 0; frame < 10; ++frame) ASSERT_EQ(rig.Run(frame), 0) << frame;
  EXPECT_EQ(rig.Process().GetDepthRegion().size(), run.depth);
  EXPECT_EQ(rig.Process().GetProcessedDepth().size(), run.depth);
  // The person's chest is depth in every family.
  const int16_t chest = rig.AlignedDepth().at<int16_t>(run.depth.height * 3 / 4, rig.PersonCentre());
  // The bounds are exclusive, so 1151 to 1249 passes, leaving room for the noise added to the raw
  // scene.
  EXPECT_GT(chest, 1150);
  EXPECT_LT(chest, 1250);
  if (run.refusesSmallRaw) {
    // For Ds415 this is 319x180 against an aligned 320x180.
    const cv::Mat small(run.depth.height, run.depth.width - 1, CV_16SC1, cv::Scalar(1000));
    EXPECT_THROW(rig.Run(0, &small), std::invalid_argument);
  }
}

// The generator names each case after its row, as in
// Families/FamilyProcess.RunsTheSceneAtItsEngineSize/Ds415, instead of by index.
INSTANTIATE_TEST_SUITE_P(Families, FamilyProcess, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<FamilyRun>& info) { return std::string(info.param.name); });

TEST(FamilyProcessSetup, CreatesItsFamilysPreprocessorWithItsTable) {
  const vmo::SetupInfo setup = MakeSetup(kRuns[0]);
  DepthProcessSk sk(setup, nullptr);
  // The cast gives null for any other pre-processor type. The temporary owner lives until the end
  // of the statement, long enough for the null comparison.
  EXPECT_NE(dynamic_cast<DepthPreprocessSk*>(sk.CreatePreprocess(setup, DepthProcessSk::CreateCameraParams()).get()),
            nullptr);
  EXPECT_EQ(DepthProcessSk::CreateCameraParams().at("far_depth"), "1100");
  // PgRs and Synthetic share the Ds415 steps.
  DepthProcessPgRs pgrs(setup, nullptr);
  EXPECT_NE(dynamic_cast<DepthPreprocessDs415*>(
                pgrs.CreatePreprocess(setup, DepthProcessPgRs::CreateCameraParams()).get()),
            nullptr);
  // Overrides win over the family's table; a malformed one fails the construction.
  const ParamMap overrides{{"max_depth", "3000"}};
  EXPECT_NO_THROW(DepthProcessDs(setup, &overrides));
  const ParamMap malformed{{"max_depth", "deep"}};
  // The text is not a number, and any exception type is accepted; the failure must come from the
  // constructor, before a frame is run.
  EXPECT_ANY_THROW(DepthProcessDs(setup, &malformed));
  // The Sk keys belong to the Sk table alone: the Sk pre-processor cannot be built from another's.
  EXPECT_THROW(sk.CreatePreprocess(setup, DepthProcessDs::CreateCameraParams()), std::out_of_range);
}

}  // namespace
