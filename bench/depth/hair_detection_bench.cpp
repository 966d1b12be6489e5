// Long-range hair analysis of one user at 1280 x 720 and one colour-model blend, on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "depth/DepthProcess.h"
#include "head/HairDetection.h"
#include "head/LongRangeAnalysis.h"

namespace {

constexpr int kUser = 5;

// Head and body in both label maps, a hair band above and beside the head only in the long-range
// one: the successful path, with both band dilations.
void LongRangeAnalyze(benchmark::State& state) {
  const int w = 1280, h = 720;
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = w;
  setup.colorHeight = setup.depthHeight = h;
  setup.colorFx = setup.colorFy = 900.f;
  LongRangeAnalysis analysis(setup, DepthProcess::CreateDepthParams());

  cv::Mat shortLabels(h, w, CV_32SC1, cv::Scalar(0));
  shortLabels(cv::Rect(540, 150, 200, 180)).setTo(kUser);
  shortLabels(cv::Rect(440, 330, 400, 390)).setTo(kUser);
  cv::Mat longLabels = shortLabels.clone();
  longLabels(cv::Rect(520, 115, 240, 35)).setTo(kUser);
  longLabels(cv::Rect(520, 150, 20, 60)).setTo(kUser);
  longLabels(cv::Rect(740, 150, 20, 60)).setTo(kUser);
  cv::Mat colour(h, w, CV_8UC3);
  cv::randu(colour, 0, 256);

  vmo::userInfo user;
  user.id = kUser;
  user.head.valid = true;
  user.head.box.top = 150;
  user.head.box.bottom = 330;
  user.head.box.left = 540;
  user.head.box.right = 740;
  LongRangeResult result(w, h);
  for (auto _ : state) {
    result.Clear();
    if (analysis.Analyze(shortLabels, longLabels, colour, user, result) != 0) state.SkipWithError("no hair found");
    benchmark::DoNotOptimize(result.hair_mask.data);
  }
  cv::setNumThreads(previousThreads);
}
BENCHMARK(LongRangeAnalyze)->Unit(benchmark::kMillisecond);

void ColourModelBlend(benchmark::State& state) {
  BgrHistogram samples;
  BgrHistogram model;
  cv::randu(samples.bins, 0.0f, 10.0f);
  cv::randu(model.bins, 0.0f, 10.0f);
  for (auto _ : state) {
    HairDetection::BlendModel(samples, 0.9f, model);
    benchmark::DoNotOptimize(model.binData);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(BgrHistogram::kBins));
}
BENCHMARK(ColourModelBlend)->Unit(benchmark::kMillisecond);

}  // namespace
