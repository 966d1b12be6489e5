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
#include "vmolog.h"

namespace {

using namespace depth_test;

constexpr int kW = 320, kH = 240;
constexpr float kF = 250.0f;
constexpr int kPersonMm = 700;

vmo::SetupInfo Setup() { return StageSetup(kW, kH, kF); }

// The pre-processor's label map: -1 without depth, 3 within range, 0 beyond it.
cv::Mat PreLabels(const cv::Mat& depth, int far = 2000) {
  cv::Mat labels(depth.size(), CV_32SC1);
  for (int y = 0; y < depth.rows; ++y)
    for (int x = 0; x < depth.cols; ++x) {
      const int16_t z = depth.at<int16_t>(y, x);
      labels.at<int32_t>(y, x) = z <= 0 ? -1 : (z < far ? 3 : 0);
    }
  return labels;
}

// Counts the classifier's runs by step; finds a face covering the whole search region when asked.
class ScriptedFaces : public FaceClassifier {
 public:
  ScriptedFaces(std::vector<int>* runs, const int* step, bool find) : runs_(runs), step_(step), find_(find) {}
  bool Empty() const override { return false; }
  void DetectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& faces, double, int, int, cv::Size,
                        cv::Size) override {
    runs_->push_back(*step_);
    if (find_) faces.push_back(cv::Rect(image.cols / 4, image.rows / 4, image.cols / 2, image.rows / 2));
  }

 private:
  std::vector<int>* runs_;
  const int* step_;
  bool find_;
};

struct Rig {
  explicit Rig(const ParamMap& overrides = {}, std::unique_ptr<FaceClassifier> faces = nullptr)
      : params(StageParams(overrides)), tracker(Setup(), params, std::move(faces)) {}

  // One call on the depth with the pre-processor's labels (or the given ones).
  void Run(const cv::Mat& depthIn, const cv::Mat& bgr, const cv::Mat& labelsIn = cv::Mat(), bool single = false,
           cv::Point* selection = nullptr) {
    depth = depthIn.clone();
    labels = labelsIn.empty() ? PreLabels(depth) : labelsIn.clone();
    ASSERT_EQ(tracker.Track(depth, cv::Mat(), labels, 0, users, single, selection, nullptr, bgr, nullptr), 0);
    ++step;
  }
  void Run(const ScenePlanes& p, bool single = false, cv::Point* selection = nullptr) {
    Run(p.depth, p.bgr, cv::Mat(), single, selection);
  }
  const UserTrack* User(int id) const {
    for (const UserTrack& u : users)
      if (u.id == id) return &u;
    return nullptr;
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const UserTrack& u : users) ids.push_back(u.id);
    return ids;
  }
  const DepthComponent& ComponentAt(int x, int y) const {
    const DepthConnectedComponent& cc = tracker.Labeller();
    return cc.Components()[cc.ComponentIndex()[size_t(y) * kW + x]];
  }

  ParamMap params;
  TrackUser tracker;
  std::list<UserTrack> users;
  cv::Mat depth, labels;
  int step = 0;
};

SyntheticScene Scene(SceneSequence sequence = SceneSequence::kStill) {
  return std::move(SyntheticScene(kW, kH, kF).PersonDepth(kPersonMm).Sequence(sequence));
}

// A flat scene: wall at 2000 mm (label 0) with rectangles at given depths and labels.
struct Flat {
  Flat() : depth(kH, kW, CV_16SC1, cv::Scalar(2000)), labels(kH, kW, CV_32SC1, cv::Scalar(0)), bgr(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128)) {}
  Flat& Box(const cv::Rect& r, int z, int label) {
    depth(r).setTo(z);
    labels(r).setTo(label);
    return *this;
  }
  cv::Mat depth, labels, bgr;
};

// A track as the stage leaves it after its first frame, with its smoothed blob over `r` at `z`.
UserTrack& Track(Rig& rig, int id, const cv::Rect& r, int z) {
  blob b;
  b.pixelCount = r.area();
  b.top = r.y, b.bottom = r.y + r.height - 1, b.left = r.x, b.right = r.x + r.width - 1;
  b.minDepth = b.maxDepth = static_cast<int16_t>(z);
  int64_t sx = 0, sy = 0;
  for (int y = r.y; y < r.y + r.height; ++y) sy += int64_t(y) * r.width;
  for (int x = r.x; x < r.x + r.width; ++x) sx += int64_t(x) * r.height;
  b.sum0 = static_cast<int32_t>(sx), b.sum1 = static_cast<int32_t>(sy), b.sumDepth = z * r.area();
  b.UpdateDerived();
  UserTrack& t = AppendTrack(Setup(), rig.params, rig.users, id, b);
  t.smoothed = b;
  t.confirmed = true;
  return t;
}

// ---- users from the scene ------------------------------------------------------------------

TEST(TrackUser, PersonBecomesUserFiveActiveOnlyNearerThanUserThres) {
  struct Case {
    const char* userThres;
    bool active;
  };
  for (const Case& c : {Case{"1200", true}, Case{"650", false}}) {
    SCOPED_TRACE(c.userThres);
    Rig rig(ParamMap{{"user_thres", c.userThres}});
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
    if (f > 0) {
      EXPECT_NEAR(u.motion_x, 3, 1);
      EXPECT_LE(std::abs(u.motion_x), 10);
    }
    const cv::Mat torso = scene.Render(f).parts == kPartTorso;
    EXPECT_EQ(cv::countNonZero(torso & (rig.labels != 5)), 0);
  }
}

}  // namespace
