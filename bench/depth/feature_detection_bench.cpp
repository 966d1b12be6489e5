// Head and face detection for one user: FindHead on the synthetic person (320 x 240, fx 300) and
// DetectFace with the built-in cascade on a 320 x 240 user box of the portrait (one thread).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "head/FeatureDetection.h"
#include "head/FeatureDetectionColor.h"

namespace {

using depth_test::StageParams;
using depth_test::StageSetup;

void BM_FindHead(benchmark::State& state) {
  depth_test::BodySizes body;
  body.torsoHeight = state.range(0) ? 0 : 440;  // 1: the full scene, arms and hand included
  body.arms = body.hand = state.range(0) != 0;
  const depth_test::ScenePlanes p = depth_test::SyntheticScene(320, 240, 300.0f).Body(body).Render();
  const blob user = depth_test::LabelBlob(p.truth, p.depth, depth_test::kScenePerson);
  FeatureDetection detector(StageSetup(320, 240, 300.0f), StageParams());
  FeatureRecord head;
  bool found = false;
  for (auto _ : state) {
    found = detector.FindHead(p.depth, 0, p.truth, depth_test::kScenePerson, user, head);
    benchmark::DoNotOptimize(head);
  }
  if (!found) state.SkipWithError("no head found");
  state.SetLabel(state.range(0) ? "person with arms and hand" : "torso, neck and head");
}
BENCHMARK(BM_FindHead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0): the user's depth in mm; at fx 600, 1200 mm searches faces of 90 to 125 px, 2400 mm
// faces of 45 to 62 px.
void BM_DetectFace(benchmark::State& state) {
  const cv::Mat grey = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_GRAYSCALE);
  if (grey.empty()) return state.SkipWithError("portrait missing");
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat labels(grey.size(), CV_32SC1, cv::Scalar(5));
  blob user;
  user.pixelCount = 320 * 240;
  user.left = 96, user.right = 416, user.top = 50, user.bottom = 290;  // the face lies in its upper half
  user.meanDepth = static_cast<int32_t>(state.range(0));
  FeatureDetectionColor detector(StageSetup(grey.cols, grey.rows, 600.0f), StageParams());
  FeatureRecord face;
  for (auto _ : state) {
    face = FeatureRecord();
    benchmark::DoNotOptimize(detector.DetectFace(grey, labels, 5, user, face));
  }
  cv::setNumThreads(previousThreads);
  state.SetLabel(std::string("320x240 user box, 1 thread, face ") + (face.found ? "found" : "not found"));
}
BENCHMARK(BM_DetectFace)->Arg(1200)->Arg(2400)->Unit(benchmark::kMillisecond);

}  // namespace
