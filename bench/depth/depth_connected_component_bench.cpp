// DepthConnectedComponent::Run on the synthetic scene at 320 x 240 and 640 x 480 (one thread): the
// torso and arms as user 5, head and hand as candidates, so the head adopts the user.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "depth/DepthConnectedComponent.h"
#include "depth/DepthProcess.h"

namespace {

void BM_DepthConnectedComponentRun(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const depth_test::ScenePlanes scene =
      depth_test::SyntheticScene(width, height, 285.0f * width / 320).Noise(8, 1).Render();
  cv::Mat labels = scene.truth.clone();
  labels.setTo(3, scene.parts != depth_test::kPartNone);
  labels.setTo(5, (scene.parts == depth_test::kPartTorso) | (scene.parts == depth_test::kPartArm));
  DepthConnectedComponent cc(width, height);
  cc.ReadParams(DepthProcess::CreateDepthParams());
  cv::Mat work;
  for (auto _ : state) {
    labels.copyTo(work);
    cc.Run(scene.depth, cv::Mat(), work, nullptr);
    benchmark::DoNotOptimize(cc.RootCount());
  }
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(cc.RootCount()) +
                 " components, 1 thread");
}
BENCHMARK(BM_DepthConnectedComponentRun)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

}  // namespace
