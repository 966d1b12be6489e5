// The depth process on the synthetic scene with a truth tracker (other stages real or stand-ins): the
// region half alone (weights and both distance transforms) and a whole Run, on one thread and on
// all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "TruthTracker.h"
#include "depth/DepthProcessTypical.h"

namespace {

// As the second argument, 0 asks for all hardware threads and other values for one.
int ProcessThreads(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

// Owns the scene, the process and every buffer of a run, so that repeated calls reuse them and
// setup stays outside the timed loop.
struct Frame {
  explicit Frame(int width)
      : width(width), height(width * 3 / 4),
        planes(depth_test::SyntheticScene(width, height, 0.89f * width).Noise(4, 1).Render()) {
    setup.colorWidth = setup.depthWidth = width;
    setup.colorHeight = setup.depthHeight = height;
    setup.colorFx = setup.colorFy = setup.depthFx = setup.depthFy = 0.89f * width;
    process = std::make_unique<DepthProcessTypical>(setup, nullptr);
    auto tracker = std::make_unique<depth_test::TruthTracker>(setup, DepthProcess::CreateDepthParams());
    // The truth has to be set before the tracker is moved into the process, since the local
    // pointer is empty afterwards.
    tracker->SetTruth(planes.truth);
    process->SetUserTracker(std::move(tracker));
    aligned.create(height, width, CV_16SC1);
    alignedIr.create(height, width, CV_16SC1);
    weights.create(height, width, CV_32FC1);
    region.create(height, width, CV_8UC1);
    fingers.create(height, width, CV_32FC1);
    refMask = cv::Mat::zeros(height, width, CV_8UC1);
  }

  // Passes the same inputs and buffers on each call. Nothing is reset in between, so users and the
  // images carry over from one call to the next, as does whatever the process itself keeps.
  int Run() {
    return process->Run(planes.depth, planes.infrared, planes.uv, planes.bgr, planes.bgr, cv::Mat(), planes.bgr,
                        refMask, false, nullptr, users, preOut, aligned, alignedIr, weights, region, vmo::FrameMode{},
                        vmo::FrameMode{}, fingers, firstUser, true, false);
  }

  int width;
  // Must stay declared before planes: members are initialised in declaration order, and the scene
  // is rendered with this height.
  int height;
  depth_test::ScenePlanes planes;
  vmo::SetupInfo setup;
  std::unique_ptr<DepthProcessTypical> process;
  std::vector<vmo::userInfo> users;
  cv::Mat preOut, aligned, alignedIr, weights, region, fingers, firstUser, refMask;
};

void BM_RefineRegion(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, ProcessThreads(state));
  Frame f(static_cast<int>(state.range(0)));
  // One whole run first, outside the timing: until then the user list is empty and the weight and
  // region images are allocated but not filled.
  f.Run();
  for (auto _ : state) {
    // Works on the weights, region and fingers left by the previous iteration; they are not
    // restored between calls.
    f.process->RefineRegion(f.planes.bgr, f.planes.bgr, f.refMask, f.users, f.weights, f.region, vmo::FrameMode{},
                            vmo::FrameMode{}, f.fingers, true);
    benchmark::DoNotOptimize(f.weights.data);
  }
  state.SetLabel(ProcessThreads(state) == 1 ? "1 thread" : "all threads");
}
BENCHMARK(BM_RefineRegion)->ArgsProduct({{320, 640}, {1, 0}})->Unit(benchmark::kMillisecond);

// Unlike BM_RefineRegion there is no run before the loop, so the first iteration meets a new
// process and its cost is part of the average.
void BM_Run(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, ProcessThreads(state));
  Frame f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.Run();
    benchmark::DoNotOptimize(f.weights.data);
  }
  state.SetLabel(ProcessThreads(state) == 1 ? "1 thread" : "all threads");
}
// Four runs: widths 320 and 640 (heights 240 and 480), each on one thread and on all threads.
BENCHMARK(BM_Run)->ArgsProduct({{320, 640}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
