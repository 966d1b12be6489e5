// DepthSegmentTable::Build on the synthetic scene at 320 x 240 and 640 x 480 (one thread): the
// torso and arms as user 5, head and hand uncertain, so the head takes the user's label.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <vector>

#include "SyntheticScene.h"
#include "legacy/DepthSegmentTable.h"
#include "ue/UE_Config.h"

namespace {

void BM_DepthSegmentTableBuild(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const depth_test::ScenePlanes scene =
      depth_test::SyntheticScene(width, height, 285.0f * width / 320).Noise(8, 1).Render();
  cv::Mat labels = scene.truth.clone();
  labels.setTo(1, scene.parts != depth_test::kPartNone);
  labels.setTo(5, (scene.parts == depth_test::kPartTorso) | (scene.parts == depth_test::kPartArm));
  const std::vector<int32_t> start(labels.begin<int32_t>(), labels.end<int32_t>());
  UE_Config config;
  DepthSegmentTable table;
  table.Init(width, height, &config);
  std::vector<int32_t> work;
  for (auto _ : state) {
    work = start;
    table.Build(scene.depth, scene.infrared, work);
    benchmark::DoNotOptimize(table.RootCount());
  }
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(table.RootCount()) +
                 " segments, 1 thread");
}
BENCHMARK(BM_DepthSegmentTableBuild)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
