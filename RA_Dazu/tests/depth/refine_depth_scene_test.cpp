// The depth half of a depth process over the synthetic scene with a scripted tracker: the scene
// history learns the wall, the user keeps its id, and the user list and the processing-size crops
// that the region stages receive match the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "TruthTracker.h"
#include "depth/DepthProcessTypical.h"
#include "depth/UserTrack.h"

namespace {

using depth_test::ScenePlanes;
using depth_test::SyntheticScene;
using depth_test::TruthTracker;

// Keeps what the region preparation is handed; the masks say "all background".
class RecordingPreparation : public RegionPreparationStage {
 public:
  void Prepare(const cv::Mat& alignedDepth, const cv::Mat& processedDepth, const cv::Mat& labels,
               const cv::Mat& alignedInfrared, const cv::Mat&, std::vector<vmo::userInfo>& users,
               cv::Mat& foreground, cv::Mat& definiteBackground, cv::Mat& possibleForeground, cv::Mat& background,
               cv::Mat& fingers, bool) override {
    alignedDepth.copyTo(this->alignedDepth);
    processedDepth.copyTo(this->processedDepth);
    labels.copyTo(this->labels);
    alignedInfrared.copyTo(this->alignedInfrared);
    this->users = users;
    foreground.setTo(0);
    definiteBackground.setTo(0);
    possibleForeground.setTo(0);
    background.setTo(255);
    fingers.setTo(0);
  }
  const cv::Mat* NodeWeightAddition() const override { return nullptr; }

  cv::Mat alignedDepth, processedDepth, labels, alignedInfrared;
  std::vector<vmo::userInfo> users;
};

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(RefineDepthScene, StillSceneLearnsTheWallAndKeepsItsUser) {
  constexpr int kWidth = 160, kHeight = 120;
  const cv::Rect window(0, 0, 144, 108);  // the processing size, below the depth size
  SyntheticScene scene(kWidth, kHeight, 0.89f * kWidth);
  vmo::SetupInfo setup;
  setup.depthWidth = kWidth, setup.depthHeight = kHeight;
  setup.colorWidth = window.width, setup.colorHeight = window.height;
  setup.colorFx = setup.colorFy = setup.depthFx = setup.depthFy = scene.Fx();
  setup.colorCx = setup.depthCx = kWidth / 2.0f;
  setup.colorCy = setup.depthCy = kHeight / 2.0f;

  const ParamMap overrides;
  DepthProcessTypical process(setup, &overrides);
  auto scripted = std::make_unique<TruthTracker>(setup, DepthProcess::CreateDepthParams());
  TruthTracker* tracker = scripted.get();
  process.SetUserTracker(std::move(scripted));
  auto recording = std::make_unique<RecordingPreparation>();
  RecordingPreparation* seen = recording.get();
  process.SetRegionPreparation(std::move(recording));

  const ScenePlanes planes = scene.Render();
  std::vector<vmo::userInfo> users;
  cv::Mat preOut, firstUser;
  cv::Mat aligned(kHeight, kWidth, CV_16SC1), alignedIr(kHeight, kWidth, CV_16SC1);
  cv::Mat weights(window.size(), CV_32FC1), region(window.size(), CV_8UC1), fingers(window.size(), CV_32FC1);
  const cv::Mat refMask = cv::Mat::zeros(window.size(), CV_8UC1);
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    tracker->SetTruth(planes.truth);
    ASSERT_EQ(process.Run(planes.depth, planes.infrared, planes.uv, planes.bgr, planes.bgr, cv::Mat(), planes.bgr,
                          refMask, false, nullptr, users, preOut, aligned, alignedIr, weights, region,
                          vmo::FrameMode{0}, vmo::FrameMode{0}, fingers, firstUser, true, false),
              0);
    ASSERT_EQ(process.GetUserList().size(), 1u);
    const UserTrack& track = process.GetUserList().front();
    EXPECT_EQ(track.id, 5);
    ASSERT_EQ(seen->users.size(), 1u);
    const vmo::userInfo& user = seen->users[0];
    EXPECT_EQ(user.id, 5);
    EXPECT_EQ(user.flagA, frame == 0 ? 1 : 0);  // new only in its first frame

    // The crops are the top-left processing windows of the depth-size planes.
    EXPECT_TRUE(Same(seen->labels, process.GetDepthRegion()(window)));
    EXPECT_TRUE(Same(seen->processedDepth, process.GetProcessedDepth()(window)));
    EXPECT_TRUE(Same(seen->alignedDepth, aligned(window)));
    EXPECT_TRUE(Same(seen->alignedInfrared, alignedIr(window)));
    EXPECT_EQ(cv::countNonZero((seen->labels == 5) != (planes.truth(window) == 5)), 0);

    // The user is the person of the truth, clipped to the processing size.
    const blob truth = depth_test::LabelBlob(planes.truth, process.GetProcessedDepth(), 5);
    EXPECT_EQ(user.body.left, truth.left);
    EXPECT_EQ(user.body.top, truth.top);
    EXPECT_EQ(user.body.right, std::min(truth.right, window.width - 1));
    EXPECT_EQ(user.body.bottom, std::min(truth.bottom, window.height - 1));
    EXPECT_EQ(user.body.pixelCount, truth.pixelCount);
    EXPECT_EQ(user.body.meanDepth, track.blob.meanDepth);
    EXPECT_NEAR(user.body.meanDepth, 1200, 60);
  }

  // The wall is background from the third frame on: 0.25 + 7 x 0.05 after ten. The person is not.
  const SceneHistoryStage& history = process.GetSceneHistory();
  const cv::Mat confidence(kHeight, kWidth, CV_32FC1, const_cast<float*>(history.BackgroundConfidence()));
  const cv::Mat background(kHeight, kWidth, CV_16SC1, const_cast<int16_t*>(history.BackgroundDepth()));
  const cv::Mat wall = (planes.truth == 0) & (process.GetProcessedDepth() == 2500);
  const cv::Mat learnt = wall & (cv::abs(confidence - 0.6f) < 1e-4f) & (background == 2500);
  EXPECT_GT(cv::countNonZero(wall), kWidth * kHeight / 3);
  EXPECT_EQ(cv::countNonZero(learnt), cv::countNonZero(wall));
  EXPECT_EQ(cv::countNonZero((planes.truth == 5) & (confidence > 0)), 0);
}

}  // namespace
