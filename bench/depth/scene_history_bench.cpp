// Scene depth history update and clearing, the depth refiner with one and three users, and the head
// depth mask of a single user, on the synthetic scene and on one thread.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/DepthHistory.h"
#include "depth/DepthRefiner.h"
#include "depth/HeadDepthMask.h"
#include "depth/UserHistory2.h"
#include "depth/UserTrack.h"

namespace {

using depth_test::AppendTrack;
using depth_test::ScenePlanes;
using depth_test::StageParams;
using depth_test::StageSetup;
using depth_test::SyntheticScene;

// Two noisy frames of the still scene, so that stable and changed pixels both occur.
struct SceneFrames {
  SceneFrames(int width, int height) : setup(StageSetup(width, height, 0.89f * width)), params(StageParams()) {
    SyntheticScene scene(width, height, setup.depthFx);
    scene.Noise(80, 7);
    frames = {scene.Render(0), scene.Render(1)};
    const blob person = depth_test::LabelBlob(frames[0].truth, frames[0].depth, depth_test::kScenePerson);
    AppendTrack(setup, params, tracks, depth_test::kScenePerson, person);
  }
  vmo::SetupInfo setup;
  ParamMap params;
  std::vector<ScenePlanes> frames;
  std::list<UserTrack> tracks;
};

void DepthHistoryUpdate(benchmark::State& state) {
  cv::setNumThreads(1);
  SceneFrames scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  DepthHistory history(scene.setup, scene.params);
  size_t i = 0;
  for (auto _ : state) {
    const ScenePlanes& f = scene.frames[i++ % 2];
    history.Update(f.depth, f.truth, scene.tracks);
    benchmark::DoNotOptimize(history.BackgroundConfidence());
  }
}
BENCHMARK(DepthHistoryUpdate)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

// Every pixel a candidate (label 3), the wall learnt, each user with a remembered depth over the
// person so that the candidate loop runs for every user.
void DepthRefinerRefine(benchmark::State& state) {
  cv::setNumThreads(1);
  SceneFrames scene(320, 240);
  DepthHistory history(scene.setup, scene.params);
  for (int i = 0; i < 5; ++i) history.Update(scene.frames[i % 2].depth, scene.frames[i % 2].truth, scene.tracks);
  const blob person = scene.tracks.front().blob;
  for (int id = 6; id < 5 + state.range(0); ++id) AppendTrack(scene.setup, scene.params, scene.tracks, id, person);
  for (UserTrack& track : scene.tracks) {
    track.motion_x = 2;
    track.history = std::make_shared<UserHistory2>(320, 240, scene.frames[0].depth, scene.frames[0].truth,
                                                   depth_test::kScenePerson, scene.params);
  }
  DepthRefiner refiner(scene.setup, scene.params);
  const cv::Mat candidates(240, 320, CV_32SC1, cv::Scalar(3));
  cv::Mat labels;
  for (auto _ : state) {
    state.PauseTiming();
    candidates.copyTo(labels);
    state.ResumeTiming();
    refiner.Refine(scene.frames[1].depth, labels, scene.tracks, history, nullptr, false);
    benchmark::DoNotOptimize(labels.data);
  }
}
BENCHMARK(DepthRefinerRefine)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// One user with extract_head_depth_mask on: the window copies, the list and the head piece.
void HeadDepthMaskUpdate(benchmark::State& state) {
  cv::setNumThreads(1);
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  SceneFrames scene(width, height);
  const ScenePlanes& f = scene.frames[0];
  const cv::Rect head = cv::boundingRect((f.parts == depth_test::kPartFace) | (f.parts == depth_test::kPartHair));
  UserTrack& track = scene.tracks.front();
  track.feature.found = true;
  track.feature.box.top = head.y, track.feature.box.bottom = head.y + head.height;
  track.feature.box.left = head.x, track.feature.box.right = head.x + head.width;
  track.feature.box.near = 1000, track.feature.box.far = 1300;
  HeadDepthMask mask(scene.setup, StageParams({{"extract_head_depth_mask", "1"}}));
  std::vector<vmo::userInfo> users;
  cv::Mat labels, alignedDepth, processedDepth, infrared;
  for (auto _ : state) {
    mask.Update(f.truth, f.depth, f.depth, f.infrared, scene.tracks, labels, alignedDepth, processedDepth, infrared,
                users);
    benchmark::DoNotOptimize(users.data());
  }
}
BENCHMARK(HeadDepthMaskUpdate)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

// A new user of 150 x 300 pixels at 1200 mm before a learnt wall at 2500 mm (kept, so every
// iteration tests the whole window of every user pixel).
void DepthHistoryClearNearUser(benchmark::State& state) {
  cv::setNumThreads(1);
  const vmo::SetupInfo setup = StageSetup(640, 480, 570.f);
  const ParamMap params = StageParams();
  DepthHistory history(setup, params);
  cv::Mat depth(480, 640, CV_16SC1, cv::Scalar(2500));
  cv::Mat labels(480, 640, CV_32SC1, cv::Scalar(0));
  std::list<UserTrack> tracks;
  blob far;
  far.meanDepth = 1200;
  AppendTrack(setup, params, tracks, 5, far);
  for (int i = 0; i < 3; ++i) history.Update(depth, labels, tracks);
  const cv::Rect user(245, 150, 150, 300);
  depth(user).setTo(1200);
  labels(user).setTo(5);
  for (auto _ : state) {
    history.ClearNearUser(depth, labels, 5, user.y, user.y + user.height, user.x, user.x + user.width);
    benchmark::DoNotOptimize(history.BackgroundConfidence());
  }
}
BENCHMARK(DepthHistoryClearNearUser)->Unit(benchmark::kMillisecond);

}  // namespace
