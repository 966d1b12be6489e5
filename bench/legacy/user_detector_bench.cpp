// Legacy user detector with 1, 3 and 6 tracked people at 320 x 240 (segment table built outside the
// timing), and the depth confidence filter's classification at 320 x 240.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "Silhouette.h"
#include "legacy/DepthConfidenceFilter.h"
#include "legacy/DepthPixelHistory.h"
#include "legacy/DepthSegmentTable.h"
#include "legacy/DepthView.h"
#include "legacy/UserDetector.h"
#include "ue/UE_Config.h"

namespace {

// Times the user detector on rows of synthetic people, and the confidence filter on a patterned
// depth plane. People paints the silhouettes, and a predict step plays the matcher by labelling
// their pixels with the ids the detector gave in earlier frames. Six untimed frames let those ids
// settle; the timed loop then repeats one frame from saved labels, rebuilding the segment table
// with the clock paused. The filter benchmark likewise restores its depth before each run.
constexpr int kW = 320, kH = 240;
constexpr float kFocal = 285.0f;
constexpr int32_t kPainted = 2;

// Wraps the plane without copying. The const_cast is there because cv::Mat takes a non-const
// pointer, so callers must only read the result and keep the plane alive while using it.
cv::Mat View(std::span<const int16_t> plane) {
  return cv::Mat(kH, kW, CV_16SC1, const_cast<int16_t*>(plane.data()));
}

// n people side by side at 1900 mm, narrow enough for six to fit the frame.
shape_test::Silhouette People(int n) {
  shape_test::Silhouette s(kW, kH, 1900, kFocal, kPainted);
  // With six people a slot is 320 / 6 = 53 columns: the head is 17 wide and the torso 47, which
  // leaves a gap between neighbours. One person gets the caps of 40 and 100.
  const int slot = kW / n;
  for (int k = 0; k < n; ++k) {
    shape_test::PersonShape p;
    p.centerX = slot * k + slot / 2;
    p.headWidth = std::min(40, slot / 3);
    p.headHeight = p.headWidth * 5 / 4;
    p.neckWidth = p.headWidth * 2 / 3;
    p.torsoWidth = std::min(100, slot - 6);
    s.Person(p);
  }
  return s;
}

void BM_UserDetectorRun(benchmark::State& state) {
  const int people = int(state.range(0));
  UE_Config cfg;
  cfg.use_ir = false;
  DepthPixelHistory history;
  DepthSegmentTable table;
  UserDetector detector;
  history.Init(kW, kH, &cfg);
  table.Init(kW, kH, &cfg);
  detector.Init(kW, kH, &cfg, kFocal, kFocal);
  shape_test::Silhouette scene = People(people);
  const DepthPlanes planes = scene.Planes();
  const int slot = kW / people;
  // The matcher's prediction: each person's pixels carry the id of the user in its slot.
  auto predict = [&](std::vector<int32_t>& labels) {
    const auto painted = scene.Labels();
    for (size_t i = 0; i < labels.size(); ++i) {
      labels[i] = 0;
      if (painted[i] != kPainted) continue;
      const int k = int(i % kW) / slot;
      // Painted pixels start as 1 and take a user's id only if that user's smoothed box lies
      // wholly inside the slot. Before the detector has users, as in the first frame, all of them
      // stay 1.
      labels[i] = 1;
      for (const DetectedUser* u = detector.Users(); u; u = u->next)
        if (u->smoothed.left >= k * slot && u->smoothed.right < (k + 1) * slot) labels[i] = u->id;
    }
  };
  std::vector<int32_t> labels(size_t(kW) * kH);
  std::vector<userInfo> output;
  // Prediction, table and detector run in this order because each uses what the one before left in
  // labels; the next prediction then reads the detector's users.
  for (int f = 0; f < 6; ++f) {
    predict(labels);
    table.Build(View(planes.depth), View(planes.infrared), labels);
    detector.Run(planes, labels, output, table, history);
  }
  // Without one user per person the timing would belong to a different load than the argument
  // says, so the benchmark stops.
  if (detector.UserCount() != people) {
    state.SkipWithError("the scene did not give one user per person");
    return;
  }
  predict(labels);
  const std::vector<int32_t> predicted = labels;
  for (auto _ : state) {
    state.PauseTiming();
    // Build and Run both receive labels, so each iteration starts from the saved prediction and
    // not from what the last one left.
    labels = predicted;
    table.Build(View(planes.depth), View(planes.infrared), labels);
    state.ResumeTiming();
    detector.Run(planes, labels, output, table, history);
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["users"] = detector.UserCount();
}
BENCHMARK(BM_UserDetectorRun)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_DepthConfidenceFilter(benchmark::State& state) {
  UE_Config cfg;
  cfg.confidence_classify = true;
  std::vector<int16_t> x(size_t(kW) * kH), y(x.size()), depth(x.size()), infrared(x.size());
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      const size_t i = size_t(r) * kW + c;
      // Columns 101 to 219 hold a near surface at 1200 to 1259 and the rest a far one at 4500 to
      // 4699; the remainders add a repeatable ripple without a random generator.
      depth[i] = int16_t(c > 100 && c < 220 ? 1200 + (c * 7 + r * 3) % 60 : 4500 + (c * 13 + r * 5) % 200);
      infrared[i] = int16_t((c * 31 + r * 17) % 400);
    }
  const std::vector<int16_t> original = depth;
  DepthView view{x, y, depth, infrared, kW, kH};
  DepthConfidenceFilter filter;
  filter.Init(kW, kH, &cfg);
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the unfiltered depth with the clock paused, so a run does not start from the output
    // of the one before.
    std::copy(original.begin(), original.end(), depth.begin());
    state.ResumeTiming();
    filter.Run(view);
    benchmark::DoNotOptimize(depth.data());
  }
}
BENCHMARK(BM_DepthConfidenceFilter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
