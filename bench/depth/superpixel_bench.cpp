// Superpixel clustering of one 24 x 24 cell, and the depth refinement's RefineMasks on the
// synthetic person with a ragged outline (20 cells), on one thread and on all.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <opencv2/core.hpp>

#include "RaggedOutline.h"
#include "SyntheticScene.h"
#include "depth/DepthRefinement.h"
#include "depth/SuperpixelClustering.h"
#include "depth/SuperpixelsCell.h"

namespace {

void BM_SuperpixelIterate(benchmark::State& state) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(320, 240, 285.0f).Render();
  SuperpixelClustering engine;
  engine.Init(24, 24, 9);
  SuperpixelsCell cell(24, 24);
  // A cell across the shoulder: shirt, wall and the person's outline.
  scene.bgr(cv::Rect(108, 72, 24, 24)).copyTo(cell.colorPatch);
  for (auto _ : state) {
    cell.Init(24, 24);
    benchmark::DoNotOptimize(SuperpixelIterate(engine, cell, 7, 10, 0));
  }
  state.SetLabel("24x24 cell, K 9, passes 7, 1 thread");
}
BENCHMARK(BM_SuperpixelIterate)->Unit(benchmark::kMicrosecond);

// Args: width, height, threads (0: all).
void BM_RefineMasks(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int threads = state.range(2) ? static_cast<int>(state.range(2)) : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(width, height, 285.0f * width / 320).Render();
  cv::Mat person;
  cv::compare(scene.truth, depth_test::kScenePerson, person, cv::CMP_EQ);
  const cv::Mat ragged = depth_test::RaggedOutline(person, 3, 6);
  const cv::Mat none(height, width, CV_8UC1, cv::Scalar(0));
  cv::Mat fg, bg;
  DepthRefinement refinement;
  refinement.Init();
  for (auto _ : state) {
    ragged.copyTo(fg);
    none.copyTo(bg);
    refinement.RefineMasks(scene.bgr, fg, bg);
    benchmark::DoNotOptimize(fg.data);
  }
  state.counters["cells"] = refinement.CellCount();
  state.counters["threads"] = threads;
}
BENCHMARK(BM_RefineMasks)
    ->ArgNames({"w", "h", "threads"})
    ->Args({320, 240, 1})
    ->Args({320, 240, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
