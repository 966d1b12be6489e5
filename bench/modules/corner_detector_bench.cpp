// Corner detector node: a detection frame and a resting frame on a 200 x 200 search region, and the
// masked line-segment detection against the library's detector on a 320 x 180 picture.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "ModuleScene.h"
#include "modules/CornerDetectorNode.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

// Times the corner node on a synthetic room and, separately, two line-segment detectors on a
// synthetic grey picture. Both node cases build the same scene and parameters, then set
// stateCounter before each call to choose which kind of frame is measured. Both detector cases
// draw the same picture and report how many segments the last pass found, so their times can be
// read beside the amount of work done.
ParamMap Params() {
  return {{"gamma", "3000"},         {"min_roi_size", "30"}, {"corner_angle_from", "80"},
          {"corner_angle_to", "100"}, {"fg_threshold", "50.0"}, {"min_line_length", "10"}};
}

// Shelves and a door frame on a wall, the user's search region 190 x 190 (200 x 200 with margins).
std::unique_ptr<vmo::Frame> Scene() {
  module_test::SceneOptions o;
  o.size = cv::Size(320, 240);
  auto frame = module_test::MakeModuleScene(o);
  cv::Mat& pic = frame->colorWork.Mat();
  cv::rectangle(pic, cv::Rect(140, 30, 80, 150), cv::Scalar(40, 50, 60), 4);
  for (int y = 40; y < 200; y += 30) cv::line(pic, cv::Point(60, y), cv::Point(120, y), cv::Scalar(20, 20, 20), 2);
  cv::Mat& e = frame->floatWorkA.Mat();
  // The plane is cleared first so that only the block below holds a value: 80 there lies above the
  // fg_threshold of 50 in Params, and 0 elsewhere lies below it.
  e.setTo(0.0f);
  e(cv::Rect(90, 120, 60, 100)).setTo(80.0f);
  vmo::userInfo& u = (*frame->users)[0];
  // Left 55 to right 245 and top 15 to the head box's bottom 205 both span 190 pixels, the size
  // named above; moving one edge alone changes the region being measured.
  u.body.left = 55;
  u.body.right = 245;
  u.body.top = 15;
  u.head.valid = true;
  u.head.box.top = 15;
  u.head.box.bottom = 205;
  u.head.box.left = 90;
  u.head.box.right = 220;
  u.ellipse = cv::RotatedRect(cv::Point2f(120, 90), cv::Size2f(40, 50), 0);
  u.ellipseValid = true;
  return frame;
}

void BM_CornerDetectionFrame(benchmark::State& state) {
  auto frame = Scene();
  CornerDetectorNode node(Params());
  vmo::HetMem w(320, 240, vmo::HetMem::FMT_32FC1);
  for (auto _ : state) {
    // Set again before every call, inside the loop, so that whatever the previous call left in the
    // counter cannot turn a later iteration into another kind of frame.
    node.stateCounter = 1;  // detection runs on every measured frame
    node.AddNodeWeightsSimple(*frame, w);
  }
  state.counters["tracked"] = static_cast<double>(node.tracked.size());
}
BENCHMARK(BM_CornerDetectionFrame)->Unit(benchmark::kMillisecond);

void BM_CornerRestFrame(benchmark::State& state) {
  auto frame = Scene();
  CornerDetectorNode node(Params());
  vmo::HetMem w(320, 240, vmo::HetMem::FMT_32FC1);
  // These calls stay outside the timing and use the counter as the node itself advances it, unlike
  // the loop below, which pins it.
  for (int i = 0; i < 4; ++i) node.AddNodeWeightsSimple(*frame, w);  // corners promoted and tracked
  for (auto _ : state) {
    node.stateCounter = -10;  // resting: only tracked corners are compared again
    node.AddNodeWeightsSimple(*frame, w);
  }
  state.counters["tracked"] = static_cast<double>(node.tracked.size());
}
BENCHMARK(BM_CornerRestFrame)->Unit(benchmark::kMillisecond);

cv::Mat Picture() {
  cv::Mat grey(180, 320, CV_8U, cv::Scalar(180));
  // The fixed seed gives each call the same sequence of random lines, so both detectors work on
  // the same picture.
  cv::RNG rng(7);
  for (int i = 0; i < 25; ++i)
    cv::line(grey, cv::Point(rng.uniform(0, 320), rng.uniform(0, 180)), cv::Point(rng.uniform(0, 320), rng.uniform(0, 180)),
             cv::Scalar(rng.uniform(0, 120)), rng.uniform(1, 4));
  cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.75);
  return grey;
}

void BM_LineSegmentsOwn(benchmark::State& state) {
  const cv::Mat grey = Picture();
  cv::Mat mask;
  // Stays empty for argument 0, which is the case to set against the library's detector, as that
  // one gets no mask. With argument 1 the zeroed block covers 80 x 80 of 320 x 180 pixels, one
  // ninth of the picture.
  if (state.range(0)) {
    mask = cv::Mat(grey.size(), CV_8U, cv::Scalar(255));
    mask(cv::Rect(100, 40, 80, 80)).setTo(0);
  }
  MaskedLineDetector own = CreateCornerMaskedDetector();
  std::vector<cv::Vec4i> segs;
  for (auto _ : state) {
    own.detect(grey, segs, 10, mask);
    benchmark::DoNotOptimize(segs.data());
  }
  state.counters["segments"] = static_cast<double>(segs.size());
}
BENCHMARK(BM_LineSegmentsOwn)->Arg(0)->Arg(1)->ArgName("masked")->Unit(benchmark::kMillisecond);

void BM_LineSegmentsLibrary(benchmark::State& state) {
  const cv::Mat grey = Picture();
  // Created once before the loop, as in the case above, so construction is not part of the
  // measured time.
  auto lsd = CreateCornerLineDetector();
  std::vector<cv::Vec4f> segs;
  for (auto _ : state) {
    lsd->detect(grey, segs);
    benchmark::DoNotOptimize(segs.data());
  }
  state.counters["segments"] = static_cast<double>(segs.size());
}
BENCHMARK(BM_LineSegmentsLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
