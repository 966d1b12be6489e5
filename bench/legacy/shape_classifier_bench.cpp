// Legacy depth shapes: the hand search on a 200 x 300 person blob with raised arms, one thread.
#include <benchmark/benchmark.h>

#include "Silhouette.h"
#include "legacy/UserShapeClassifier.h"
#include "ue/UE_Config.h"

// Builds one silhouette with raised arms, classifies it once to find the head, then times only the
// hand search. FindHands takes the ShapeSearch that Classify fills, so Classify has to come first,
// and a blob without a head ends the benchmark with an error instead of timing a meaningless
// search.
static void BM_UserShapeClassifier_FindHands_200x300(benchmark::State& state) {
  constexpr int kWidth = 320, kHeight = 360;
  shape_test::PersonShape shape;
  shape.headTop = 20;
  shape.headWidth = 60;
  shape.headHeight = 70;
  shape.neckWidth = 36;
  shape.neckHeight = 25;
  shape.shoulderHeight = 20;
  shape.torsoWidth = 120;
  shape.bottom = 319;
  shape.arms = true;  // the blob spans 200 columns, rows 20..319
  shape.armGap = 28;
  shape.armTop = 20;
  shape.armBottom = 120;
  shape_test::Silhouette person(kWidth, kHeight);
  person.Person(shape);
  const blob stats = person.Stats();
  const DepthPlanes planes = person.Planes();
  UE_Config cfg;
  UserShapeClassifier classifier;
  classifier.Init(kWidth, kHeight, &cfg, 285.0f, 285.0f);
  ShapeSearch search;
  if (!classifier.Classify(person.Labels(), person.Value(), stats, &search).headFound) {
    state.SkipWithError("the bench blob is no person");
    return;
  }
  // Box edges are inclusive, hence the + 1: rows 20 to 319 make 319 - 20 + 1 = 300.
  state.counters["blob_width"] = stats.right - stats.left + 1;
  state.counters["blob_height"] = stats.bottom - stats.top + 1;
  ShapeResult found;
  // One search outside the loop reports how many hands were found, so a result of zero shows up
  // next to the timing.
  state.counters["hands"] = double(classifier.FindHands(planes, person.Labels(), person.Value(), stats, search, found));
  for (auto _ : state) {
    // A fresh result per iteration keeps one search's findings out of the next.
    ShapeResult result;
    benchmark::DoNotOptimize(classifier.FindHands(planes, person.Labels(), person.Value(), stats, search, result));
  }
}
BENCHMARK(BM_UserShapeClassifier_FindHands_200x300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
