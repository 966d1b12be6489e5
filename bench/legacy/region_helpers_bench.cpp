// Legacy region helpers: the morphology module at two map sizes and one hue-model update, on one thread.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

#include "data/DataFactory.h"
#include "legacy/HueHistogramModel.h"
#include "legacy/PrepareMorphModule.h"

// A person-like foreground with holes, a background with specks and an uncertain rim.
static void BM_PrepareMorphModule_Run(benchmark::State& state) {
  // Width and height come from the registered arguments, and all shapes below scale with them, so
  // both sizes process a similar picture.
  const int w = int(state.range(0)), h = int(state.range(1));
  DataFactoryPtr factory(CreateDataFactory());
  factory->AddBuffer("color_roi_in", {w, h, 4});
  auto module = MakeModule<PrepareMorphModule>(factory.get(), "color_roi_in", "roi_prepareregions_depth");
  UE_Data* set = factory->CreateData();
  cv::Mat map(h, w, CV_8UC1, cv::Scalar(1));
  // The stroke is 6 wide, about 3 pixels to each side of the outline. The filled ellipse drawn
  // next is 3 smaller per half-axis (59 x 100 becomes 56 x 97 at 296 x 200), so most of the rim
  // keeps its 2.
  cv::ellipse(map, {w / 2, h * 2 / 3}, {w / 5, h / 2}, 0, 0, 360, cv::Scalar(2), 6);
  cv::ellipse(map, {w / 2, h * 2 / 3}, {w / 5 - 3, h / 2 - 3}, 0, 0, 360, cv::Scalar(8), cv::FILLED);
  cv::Mat noise(h, w, CV_8UC1);
  cv::randu(noise, 0, 255);
  // Noise 251 to 254 punches holes in about 1.6 % of the person, and 0 to 2 puts specks on about
  // 1.2 % of the background. The ranges are disjoint, so a new hole is not turned back into
  // person; the rim is left alone.
  map.setTo(1, (noise > 250) & (map == 8));
  map.setTo(8, (noise < 3) & (map == 1));
  std::memcpy(set->GetBuffer("color_roi_in")->DataNoWait(), map.data, size_t(w) * h);
  set->GetBuffer("color_roi_in")->SetReady();
  for (auto _ : state) module->Run(set, nullptr);
  set->Release();
}
BENCHMARK(BM_PrepareMorphModule_Run)->Args({296, 200})->Args({640, 480})->Unit(benchmark::kMillisecond);

static void BM_HueHistogramModel_Update_320x240(benchmark::State& state) {
  // This setting holds for the whole process, not just this function.
  cv::setNumThreads(1);
  constexpr int W = 320, H = 240;
  cv::Mat reference(H, W, CV_8UC3), current;
  cv::randu(reference, 0, 255);
  cv::rectangle(reference, cv::Rect(120, 60, 60, 80), cv::Scalar(40, 60, 200), cv::FILLED);
  current = reference.clone();
  // Paints over the patch's old place before drawing it 10 right and 6 down. The two rectangles
  // overlap, so the reverse order would cut into the moved patch.
  cv::rectangle(current, cv::Rect(120, 60, 60, 80), cv::Scalar(90, 120, 90), cv::FILLED);
  cv::rectangle(current, cv::Rect(130, 66, 60, 80), cv::Scalar(40, 60, 200), cv::FILLED);
  HueHistogramModel model(W, H);
  model.SetImage({reference.data, reference.total() * 3});
  ExtremityBox window;
  // The window starts on the patch's place in the reference image, so the update faces a shift of
  // (10, 6).
  window.left = 120;
  window.top = 60;
  window.width = 60;
  window.height = 80;
  ExtremityBox result;
  bool valid = false;
  for (auto _ : state) benchmark::DoNotOptimize(model.Update({current.data, current.total() * 3}, result, valid, window));
}
BENCHMARK(BM_HueHistogramModel_Update_320x240)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
