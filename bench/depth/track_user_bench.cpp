// The user-tracking stage on the synthetic scene at 320 x 240 with one and three users, and the
// depth half of a depth process (pre-processing, refiner, tracking, scene history, head mask) at
// 320 x 240 and 640 x 480, on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <list>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/DepthProcessTypical.h"
#include "depth/TrackUser.h"
#include "depth/UserTrack.h"

namespace {

using namespace depth_test;

int TrackUserThreads(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

// One person at 700 mm, or three people at 1000 mm side by side (three narrow renderings, arms
// and hands left out so each fits its third).
ScenePlanes Scene(int people) {
  if (people == 1) return SyntheticScene(320, 240, 250.0f).PersonDepth(700).Render();
  BodySizes body;
  body.arms = body.hand = false;
  std::vector<cv::Mat> depth, bgr;
  for (int width : {106, 107, 107}) {
    const ScenePlanes p = SyntheticScene(width, 240, 250.0f).PersonDepth(1000).Body(body).Render();
    depth.push_back(p.depth);
    bgr.push_back(p.bgr);
  }
  ScenePlanes out;
  cv::hconcat(depth, out.depth);
  cv::hconcat(bgr, out.bgr);
  return out;
}

void BM_TrackUser(benchmark::State& state) {
  const int people = static_cast<int>(state.range(0));
  const vmo::SetupInfo setup = StageSetup(320, 240, 250.0f);
  TrackUser tracker(setup, StageParams({{"check_user_thres", "1200"}}));
  const ScenePlanes p = Scene(people);
  const cv::Mat labelsIn = PreprocessorLabels(p.depth);
  cv::Mat depth, labels;
  std::list<UserTrack> users;
  auto step = [&] {
    p.depth.copyTo(depth);
    labelsIn.copyTo(labels);
    tracker.Track(depth, cv::Mat(), labels, 0, users, false, nullptr, nullptr, p.bgr, nullptr);
  };
  for (int i = 0; i < 3; ++i) step();
  if (static_cast<int>(users.size()) != people) state.SkipWithError("the scene's people were not all tracked");
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(labels.data);
  }
  state.counters["users"] = static_cast<double>(users.size());
}
BENCHMARK(BM_TrackUser)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_RefineDepth(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, TrackUserThreads(state));
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const float f = 250.0f * static_cast<float>(width) / 320.0f;
  const vmo::SetupInfo setup = StageSetup(width, height, f);
  const ParamMap overrides;
  DepthProcessTypical process(setup, &overrides);
  const ScenePlanes p = SyntheticScene(width, height, f).PersonDepth(700).Noise(4, 1).Render();
  std::vector<vmo::userInfo> users;
  cv::Mat preOut, firstUser, aligned(height, width, CV_16SC1), alignedIr(height, width, CV_16SC1);
  auto step = [&] {
    process.RefineDepth(p.depth, p.infrared, p.uv, cv::Mat(), p.bgr, cv::Mat(), false, nullptr, users, preOut,
                        aligned, alignedIr, firstUser, vmo::FrameMode{0}, true, false);
  };
  for (int i = 0; i < 3; ++i) step();
  if (process.GetUserList().size() != 1) state.SkipWithError("the person was not tracked");
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(aligned.data);
  }
  state.SetLabel(TrackUserThreads(state) == 1 ? "1 thread" : "all threads");
}
BENCHMARK(BM_RefineDepth)->ArgsProduct({{320, 640}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
