// Finger detection on tilted skin bars (4 and 10 candidates) and the user-bottom colour fill with
// its normalisation, at 640 x 480 on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthProcess.h"
#include "depth/FrameBoundaryFiller.h"
#include "head/FingerDetection.h"

namespace {

constexpr int kW = 640, kH = 480;

// A second argument of 0 means all hardware threads, other values one.
int BoundaryThreads(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void BM_DetectFingers(benchmark::State& state) {
  const int bars = static_cast<int>(state.range(0));
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, BoundaryThreads(state));
  // OpenCV has its own thread setting besides the TBB cap; a negative value restores its default.
  cv::setNumThreads(BoundaryThreads(state) == 1 ? 1 : -1);
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = kW;
  setup.colorHeight = setup.depthHeight = kH;
  setup.colorFx = setup.colorFy = 600.0f;
  FingerDetection fd(setup, DepthProcess::CreateDepthParams());

  // Skin-coloured bars 20 px (20 mm at 600 mm) apart on a grey wall: one group of fingers.
  cv::Mat mask = cv::Mat::zeros(kH, kW, CV_8UC1);
  cv::Mat colour(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128));
  // Wall and bars share one depth of 600, so only the mask and the colour set the bars apart.
  const cv::Mat depth(kH, kW, CV_16SC1, cv::Scalar(600));
  const cv::Mat confidence(kH, kW, CV_16SC1, cv::Scalar(1000));
  for (int i = 0; i < bars; ++i) {
    cv::Point2f c[4];
    // A 30 x 6 bar turned by 70 degrees is about 16 px wide (30 cos 70 + 6 sin 70), so bars 20 px
    // apart stay separate. Ten of them have centres from x = 200 to 380, well inside the image.
    cv::RotatedRect(cv::Point2f(200.0f + 20.0f * static_cast<float>(i), 240.0f), cv::Size2f(30, 6), 70.0f).points(c);
    std::vector<cv::Point> poly;
    for (const cv::Point2f& p : c) poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
  }
  colour.setTo(cv::Scalar(110, 140, 200), mask);
  const cv::Mat possibleFg = cv::Mat::zeros(kH, kW, CV_8UC1);
  // clone gives possible its own pixels; a plain Mat copy would share them with unclear.
  cv::Mat thin, fingerOut, skin, unclear = cv::Mat::zeros(kH, kW, CV_8UC1), possible = unclear.clone();
  const std::vector<vmo::userInfo> users(1);
  for (auto _ : state) {
    // Restored before each call, so every iteration starts from the same full bars whatever the
    // last call did to thin.
    mask.copyTo(thin);
    fd.DetectFingers(mask, depth, confidence, colour, DepthBox{}, possibleFg, thin, fingerOut, skin, unclear, possible,
                     users, false, false);
    benchmark::DoNotOptimize(fingerOut.data);
  }
  // Checks the last call's result, so a time is not reported as valid when the bars were not all
  // found as separate candidates.
  if (fd.Candidates().size() != static_cast<size_t>(bars)) state.SkipWithError("unexpected candidate count");
  // OpenCV's setting is process-wide and, unlike the TBB cap, does not end with the scope, so it
  // is put back for later benchmarks.
  cv::setNumThreads(-1);
  state.SetLabel(BoundaryThreads(state) == 1 ? "1 thread" : "all threads");
}
BENCHMARK(BM_DetectFingers)->ArgsProduct({{4, 10}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_FillUserBottom(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, BoundaryThreads(state));
  cv::setNumThreads(BoundaryThreads(state) == 1 ? 1 : -1);
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(kW, kH, 570.0f).Render();
  // The person cut at row 400, so the fill covers the 80 rows below it.
  cv::Mat person = scene.truth == depth_test::kScenePerson;
  // rowRange is a view into person with an exclusive end, so this clears rows 401 to 479 in place
  // and row 400 is the last that can hold the person.
  person.rowRange(401, kH).setTo(0);
  const cv::Rect box = cv::boundingRect(person);
  vmo::userInfo user;
  user.id = depth_test::kScenePerson;
  // The box edges are inclusive while a Rect's far edge is not, hence the - 1: x = 100 with width
  // 50 gives right = 149.
  user.body.left = box.x, user.body.right = box.x + box.width - 1;
  user.body.top = box.y, user.body.bottom = box.y + box.height - 1;
  const std::vector<vmo::userInfo> users = {user};
  FrameBoundaryFiller filler(570.0f, 570.0f, DepthProcess::CreateDepthParams());
  cv::Mat fg, pfg = cv::Mat::zeros(kH, kW, CV_8UC1), bg;
  for (auto _ : state) {
    // fg and bg are rebuilt from the cut person each time; otherwise later iterations would start
    // from an already filled bottom. Both copies are part of the measured time.
    person.copyTo(fg);
    bg = ~person;
    filler.FillUserBottom(scene.bgr, users, fg, pfg, bg);
    benchmark::DoNotOptimize(fg.data);
  }
  cv::setNumThreads(-1);
  state.SetLabel(BoundaryThreads(state) == 1 ? "1 thread" : "all threads");
}
// The size is fixed at kW x kH; the leading 640 only keeps the thread flag in second place, where
// BoundaryThreads reads it.
BENCHMARK(BM_FillUserBottom)->Args({640, 1})->Args({640, 0})->Unit(benchmark::kMillisecond);

}  // namespace
