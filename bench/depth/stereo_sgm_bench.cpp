// Semi-global stereo with 8 disparities, two passes, on the transposed textured pair the generator
// hands it for 320x180 and 320x240 colour images; and the Aquifi pre-processor on a 320x180
// vertical pair. One thread and all threads.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "StereoPair.h"
#include "SyntheticScene.h"
#include "depth/DepthPreprocessAquifi.h"
#include "depth/DepthProcess.h"
#include "depth/DepthProcessAquifi.h"
#include "depth/StereoSGM.h"

namespace {

// Times stereo matching on a rendered pair whose geometry is chosen to fit the small disparity
// range. TurnedPair renders the pair on its side; the semi-global benchmark uses it as it is,
// while the pre-processor benchmark transposes it back to landscape and converts it to colour. In
// both, CvThreadScope sets the thread limits just before the loop, after the rendering and set-up,
// and undoes them on return.
constexpr int kHeights[] = {180, 240};

// The horizontal pair of a scene `height` wide and 320 tall: the colour pair of width 320 and
// `height`, transposed.
depth_test::StereoPair TurnedPair(int height, float& fx, float& baseline) {
  fx = 0.89f * height;
  const auto scene = depth_test::SyntheticScene(height, 320, fx).Render();
  // Disparity is fx times baseline over depth, so a point at 1200 mm shifts by 6 pixels at either
  // height, within the 8 disparities searched. For height 180, fx is 160.2 and the baseline about
  // 44.9 mm.
  baseline = 6 * 1200.0f / fx;
  return depth_test::RenderStereoPair(scene, fx, baseline, 7);
}

// Limits OpenCV and TBB together for its lifetime. The old OpenCV count is read before the body
// changes it, and the destructor puts it back; the TBB limit ends with control_.
class CvThreadScope {
 public:
  explicit CvThreadScope(bool all)
      : previous_(cv::getNumThreads()),
        control_(tbb::global_control::max_allowed_parallelism,
                 all ? static_cast<int>(std::thread::hardware_concurrency()) : 1) {
    cv::setNumThreads(all ? -1 : 1);
  }
  ~CvThreadScope() { cv::setNumThreads(previous_); }

 private:
  int previous_;
  tbb::global_control control_;
};

void BM_StereoSGMComputeDisparity(benchmark::State& state) {
  // The first argument is an index into kHeights, not a height: 0 gives 180 and 1 gives 240.
  const int height = kHeights[state.range(0)];
  const bool all = state.range(1) == 0;
  float fx = 0, baseline = 0;
  const depth_test::StereoPair pair = TurnedPair(height, fx, baseline);
  ParamMap params = DepthProcess::CreateDepthParams();  // 8 disparities, two passes
  StereoSGM sgm(params);
  cv::Mat disparity(pair.first.size(), CV_16SC1);
  const CvThreadScope threads(all);
  for (auto _ : state) {
    sgm.ComputeDisparity(pair.first, pair.second, disparity);
    benchmark::DoNotOptimize(disparity.data);
  }
  state.SetLabel("320x" + std::to_string(height) + (all ? ", all threads" : ", 1 thread"));
}
BENCHMARK(BM_StereoSGMComputeDisparity)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_AquifiPreprocess(benchmark::State& state) {
  const bool all = state.range(0) == 0;
  float fx = 0, baseline = 0;
  const depth_test::StereoPair pair = TurnedPair(180, fx, baseline);
  cv::Mat first, second;
  cv::cvtColor(pair.first.t(), first, cv::COLOR_GRAY2BGR);
  cv::cvtColor(pair.second.t(), second, cv::COLOR_GRAY2BGR);
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = 320;
  setup.colorHeight = setup.depthHeight = 180;
  setup.colorFx = setup.colorFy = setup.depthFx = setup.depthFy = fx;
  setup.baseline = baseline;
  DepthPreprocessAquifi pre(setup, DepthProcessAquifi::CreateCameraParams());
  // The depth plane is all zeros and none stays empty, so the colour pair is the only image input
  // with content.
  cv::Mat depth(180, 320, CV_16SC1, cv::Scalar(0)), none, range, aligned(180, 320, CV_16SC1),
      alignedIr(180, 320, CV_16SC1), processed, labels;
  const CvThreadScope threads(all);
  for (auto _ : state) {
    pre.Process(depth, none, none, first, second, range, aligned, alignedIr, processed, labels, false, true);
    benchmark::DoNotOptimize(labels.data);
  }
  state.SetLabel(std::string("320x180 stereo") + (all ? ", all threads" : ", 1 thread"));
}
BENCHMARK(BM_AquifiPreprocess)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
