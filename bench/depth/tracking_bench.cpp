// Head tracking pieces on the synthetic scene: mean shift over a 41 x 51 window, one depth window
// histogram and one Kalman head step (one thread).
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "depth/DepthModel.h"
#include "depth/KFHead.h"
#include "depth/MeanShift.h"

namespace {

// A 41 x 51 window about the person's head in a 320 x 240 scene.
constexpr int kTop = 15, kBottom = 65, kLeft = 139, kRight = 179;

// Learning is part of the timed work: each iteration builds a MeanShift on the first frame at the
// same window, then tracks into the next frame, so none starts from where the previous one ended.
void BM_MeanShiftTrack(benchmark::State& state) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(320, 240, 285.0f).Render();
  const depth_test::ScenePlanes moved = depth_test::SyntheticScene(320, 240, 285.0f)
                                            .Sequence(depth_test::SceneSequence::kMoving)
                                            .Render(1);
  const ModelPlanes first = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), scene.depth, scene.infrared);
  const ModelPlanes next = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), moved.depth, moved.infrared);
  // The bounds are inclusive: 179 - 139 + 1 = 41 columns and 65 - 15 + 1 = 51 rows. Both models
  // outlive the loop, so their construction is not timed.
  DepthModel target(320, 240, kTop, kBottom, kLeft, kRight), candidate(320, 240, kTop, kBottom, kLeft, kRight);
  for (auto _ : state) {
    MeanShift ms(first, &target, &candidate, 320, 240, kTop, kBottom, kLeft, kRight);
    ms.Track(next, &target, &candidate);
    benchmark::DoNotOptimize(ms.Cx());
  }
  state.SetLabel("41x51 window, learn + track, 1 thread");
}
BENCHMARK(BM_MeanShiftTrack)->Unit(benchmark::kMicrosecond);

void BM_DepthModelCompute(benchmark::State& state) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(320, 240, 285.0f).Render();
  const ModelPlanes planes = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), scene.depth, scene.infrared);
  DepthModel model(320, 240, kTop, kBottom, kLeft, kRight);
  // One equal weight for each window pixel, 41 * 51 = 2091; a change to the window constants must
  // be carried over here by hand.
  const std::vector<float> weights(41 * 51, 1.0f);
  // The position is the window's middle: (139 + 179) / 2 = 159 and (15 + 65) / 2 = 40.
  for (auto _ : state) benchmark::DoNotOptimize(model.Compute(planes, weights.data(), 159, 40));
  state.SetLabel("41x51 window, 1 thread");
}
BENCHMARK(BM_DepthModelCompute)->Unit(benchmark::kMicrosecond);

void BM_KFHeadStep(benchmark::State& state) {
  KFHead kf;
  TrackBox start;
  start.left = 140, start.top = 15, start.right = 180, start.bottom = 66;
  kf.Init(start);
  int frame = 0;
  for (auto _ : state) {
    // Copying start keeps the offsets from adding up: left goes 140, 141, 142, 143 and back to 140
    // while right stays at 180, so the width varies between 40 and 37.
    TrackBox box = start;
    box.left += frame & 3;
    kf.Predict();
    const bool pass = kf.Check(box, true);
    benchmark::DoNotOptimize(kf.Update(box, pass));
    ++frame;
  }
  state.SetLabel("predict + check + update, 1 thread");
}
BENCHMARK(BM_KFHeadStep)->Unit(benchmark::kMicrosecond);

}  // namespace
