// The hand-skin depth/IR pass at 640 x 480 with a full mask (one thread and all threads) and one
// head-tracker step with an 80 x 100 head box, on the synthetic scene.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthProcess.h"
#include "head/HandSkinExtractor.h"
#include "head/HeadTracker.h"

namespace {

// Times two steps on a rendered scene and checks that each did real work. The skin pass runs over
// the whole image under a thread limit chosen by the benchmark argument, while the tracker step
// first learns a model from the rendered head and then searches for it in the same frame. Both
// report an error if their result is empty or lost, so a run that found nothing does not pass as a
// fast one.
constexpr int kTrackerW = 640, kTrackerH = 480;
// At this focal length the scene's 160 x 200 mm head at 1180 mm is 80 x 100 pixels.
constexpr float kFx = 590.0f;

int TrackerThreads(const benchmark::State& state) {
  return state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void BM_DepthIRExtract(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, TrackerThreads(state));
  // OpenCV keeps its own thread setting beside the TBB limit, so both are set; a negative value
  // restores its default.
  cv::setNumThreads(TrackerThreads(state) == 1 ? 1 : -1);
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(kTrackerW, kTrackerH, kFx).Render();
  const cv::Mat mask(kTrackerH, kTrackerW, CV_8UC1, cv::Scalar(255));
  HandSkinExtractor extractor(DepthProcess::CreateDepthParams(), 0);
  const std::vector<vmo::userInfo> users(1);
  cv::Mat skin;
  for (auto _ : state) {
    extractor.DepthIRExtract(scene.bgr, mask, vmo::Features{}, users, skin);
    benchmark::DoNotOptimize(skin.data);
  }
  if (cv::countNonZero(skin) == 0) state.SkipWithError("no skin in the scene");
  // The setting is process-wide and would otherwise carry over into later benchmarks.
  cv::setNumThreads(-1);
  state.SetLabel(TrackerThreads(state) == 1 ? "1 thread" : "all threads");
}
BENCHMARK(BM_DepthIRExtract)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_HeadTrack(benchmark::State& state) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(kTrackerW, kTrackerH, kFx).Render();
  // The union of face and hair pixels, so the bounding box spans the whole head.
  const cv::Mat head = (scene.parts == depth_test::kPartFace) | (scene.parts == depth_test::kPartHair);
  const cv::Rect box = cv::boundingRect(head);
  HeadTracker tracker;
  tracker.ReadParams(DepthProcess::CreateDepthParams());
  // The box edges go in as top, bottom, right, left, with bottom and right one past the last
  // pixel.
  tracker.BuildModel(scene.depth, scene.bgr, scene.truth, depth_test::kScenePerson, box.y, box.y + box.height,
                     box.x + box.width, box.x);
  TrackBox out;
  bool found = true;
  for (auto _ : state) {
    // Puts the search back on the true head box, so every iteration starts from the same place and
    // not from where the last one ended.
    tracker.track_window = box;
    tracker.last_percent = -1;
    // Track stands left of && so that it still runs after a miss; the other way round, one failure
    // would skip the work in all later iterations.
    found = tracker.Track(scene.depth, scene.bgr, scene.truth, depth_test::kScenePerson, out) && found;
    benchmark::DoNotOptimize(out);
  }
  if (!found) state.SkipWithError("head lost");
  state.SetLabel(std::to_string(box.width) + " x " + std::to_string(box.height) + " head box");
}
BENCHMARK(BM_HeadTrack)->Unit(benchmark::kMillisecond);

}  // namespace
