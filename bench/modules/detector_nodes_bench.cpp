// Face, pants and white-background detector nodes: one weight entry (or one update) per
// iteration, with TBB and OpenCV limited to one thread or given all of them.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

#include "ModuleScene.h"
#include "bench_threads.h"
#include "frames/VmoFrame3D.h"
#include "modules/FaceDetectorNode.h"
#include "modules/PantsDetectorNode.h"
#include "modules/WhiteBGDetectorNode.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

const cv::Size kSmall(320, 180);

// The portrait cropped to the aspect of `size` and scaled so that its face (about 100 pixels
// wide) exceeds a fifth of the picture.
cv::Mat Portrait(cv::Size size) {
  const cv::Mat image =
      cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  if (image.empty()) return cv::Mat(size, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Rect crop = size.width * 9 == size.height * 16 ? cv::Rect(24, 0, 400, 225) : cv::Rect(0, 0, 448, 336);
  cv::Mat out;
  cv::resize(image(crop), out, size, 0, 0, cv::INTER_AREA);
  return out;
}

// A depth scene whose legs (30 columns left of the centroid) are definite foreground, so the pants
// node does not stand aside.
std::unique_ptr<vmo::Frame> PantsScene() {
  auto frame = module_test::MakeModuleScene({.size = kSmall, .seed = 3, .depth = true});
  cv::Mat& region = frame->maskWork.Mat();
  region.setTo(cv::Scalar(0));
  const vmo::userInfo& user = frame->users->front();
  region(cv::Rect(user.body.mean0 - 30, user.body.mean1, 30, kSmall.height - user.body.mean1)).setTo(cv::Scalar(3));
  return frame;
}

void BM_FaceDetector(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  const cv::Size size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  auto frame = module_test::MakeModuleScene({.size = size, .withUsers = false});
  const cv::Mat portrait = Portrait(size);
  portrait.copyTo(frame->colorWork.Mat());
  portrait.copyTo(frame->color.Mat());
  FaceDetectorNode node(ParamMap{});
  vmo::HetMem w = module_test::NodeWeights(size);
  for (auto _ : state) {
    node.AddNodeWeightsSimple(*frame, w);
    benchmark::DoNotOptimize(w.ptr());
  }
  state.counters["faces"] = static_cast<double>(node.Faces().size());
}
BENCHMARK(BM_FaceDetector)
    ->ArgNames({"threads", "w", "h"})
    ->Args({1, 320, 180})
    ->Args({0, 320, 180})
    ->Args({1, 640, 480})
    ->Args({0, 640, 480})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PantsRows(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  auto frame = PantsScene();
  PantsDetectorNode node(ParamMap{{"pant_prob", "0.0001"}});
  vmo::HetMem w = module_test::NodeWeights(kSmall);
  node.AddNodeWeightsSimple(*frame, w);
  node.update(*frame);
  for (auto _ : state) {
    node.AddNodeWeightsSimple(*frame, w);
    benchmark::DoNotOptimize(w.ptr());
  }
  state.counters["skip"] = node.Skip();
}
BENCHMARK(BM_PantsRows)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PantsUpdate(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  auto frame = PantsScene();
  PantsDetectorNode node(ParamMap{});
  vmo::HetMem w = module_test::NodeWeights(kSmall);
  node.AddNodeWeightsSimple(*frame, w);
  for (auto _ : state) {
    node.update(*frame);
    benchmark::DoNotOptimize(node.pantsModel.binData);
  }
  state.counters["skip"] = node.Skip();
}
BENCHMARK(BM_PantsUpdate)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhiteBGDetector(benchmark::State& state) {
  bench::TbbAndCvThreads threads(state, state.range(0));
  auto frame = module_test::MakeModuleScene({.size = kSmall, .withUsers = false, .depth = true});
  // A white band at the top that depth misses; every other pixel has a depth sample.
  module_test::PaintScene(*frame, cv::Rect(0, 0, kSmall.width, 40), {245, 245, 245}, 0.0f);
  cv::Mat& uv = dynamic_cast<vmo::Frame3D&>(*frame).uv.Mat();
  for (int r = 40; r < kSmall.height; ++r) {
    for (int c = 0; c < kSmall.width; ++c) {
      uv.at<float>(r, 2 * c) = (static_cast<float>(c) + 0.5f) / kSmall.width;
      uv.at<float>(r, 2 * c + 1) = (static_cast<float>(r) + 0.5f) / kSmall.height;
    }
  }
  WhiteBGDetectorNode node({{"gamma", "-50"}}, 200);
  vmo::HetMem w = module_test::NodeWeights(kSmall);
  for (auto _ : state) {
    node.AddNodeWeightsSimple(*frame, w);
    benchmark::DoNotOptimize(w.ptr());
  }
  state.counters["mean"] = node.MeanThreshold();
}
BENCHMARK(BM_WhiteBGDetector)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
