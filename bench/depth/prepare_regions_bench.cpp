// The region preparation stage on the synthetic scene (one user, hand tilted so the finger steps
// have candidates): Prepare with the common keys and with the colour refinement on, on one thread
// and on all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "depth/PrepareRegions2.h"

namespace {

int RegionThreads(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void BM_Prepare(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, RegionThreads(state));
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const float f = 0.89f * static_cast<float>(width);
  const bool refine = state.range(2) != 0;
  const depth_test::ScenePlanes scene =
      depth_test::SyntheticScene(width, height, f).HandTilt(15.0f).Noise(4, 1).Render();
  PrepareRegions2 stage(depth_test::StageSetup(width, height, f),
                        depth_test::StageParams({{"enable_adaptive_refine_depth_region", refine ? "1" : "0"}}));
  std::vector<vmo::userInfo> users(1);
  users[0].id = depth_test::kScenePerson;
  users[0].body = depth_test::LabelBlob(scene.truth, scene.depth, depth_test::kScenePerson);
  cv::Mat fg(height, width, CV_8UC1, cv::Scalar(0)), dbg = fg.clone(), pfg = fg.clone(), bg = fg.clone();
  cv::Mat fingers(height, width, CV_32FC1, cv::Scalar(0));
  for (auto _ : state) {
    std::vector<vmo::userInfo> frameUsers = users;
    stage.Prepare(scene.depth, scene.depth, scene.truth, scene.infrared, scene.bgr, frameUsers, fg, dbg, pfg, bg,
                  fingers, false);
    benchmark::DoNotOptimize(fg.data);
  }
  state.SetLabel(std::string(RegionThreads(state) == 1 ? "1 thread" : "all threads") + (refine ? ", refinement" : ""));
}
BENCHMARK(BM_Prepare)->ArgsProduct({{320, 640}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
