// Legacy helpers: depth matching with two users, the pixel depth history, the PCG solver and the alpha median module.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "data/DataFactory.h"
#include "legacy/DepthPixelHistory.h"
#include "legacy/DetectedUser.h"
#include "legacy/MedianFilterModule.h"
#include "legacy/PcgSolver.h"
#include "legacy/UserDepthMatcher.h"
#include "ue/UE_Config.h"

namespace {

// Times four independent helpers, each on input prepared before its loop. Scene and Learn serve
// the depth benchmarks: the matcher gets a background history learnt from the same depth image it
// then classifies, while the history benchmark keeps updating one history with fixed labels. The
// solver works on a sparse system laid out by hand, and the median module filters a noisy ellipse
// passed through a factory buffer.
constexpr int kDepthW = 320, kDepthH = 240;

// A room at 3 m with a person-sized block at 1.5 m, and some pixels without depth.
cv::Mat Scene() {
  cv::Mat d(kDepthH, kDepthW, CV_16SC1);
  cv::randu(d, 2950, 3050);
  // The block covers columns 100 to 189 and rows 40 to 239. The history benchmark repeats these
  // bounds in its labels, so the two must change together.
  d(cv::Rect(100, 40, 90, 200)).setTo(1500);
  d(cv::Rect(0, 0, 20, kDepthH)).setTo(0);
  return d;
}

// A history that has learned the scene with label 0 everywhere.
void Learn(DepthPixelHistory& h, const cv::Mat& depth) {
  std::vector<int32_t> labels(size_t(kDepthW) * kDepthH, 0);
  for (int f = 0; f < 4; ++f) h.Update(depth, labels);
}

}  // namespace

static void BM_UserDepthMatcher_Classify_320x240_TwoUsers(benchmark::State& state) {
  UE_Config cfg;
  const cv::Mat depth = Scene();
  DepthPixelHistory history;
  history.Init(kDepthW, kDepthH, &cfg);
  Learn(history, depth);
  DetectedUser users[2];
  for (int u = 0; u < 2; ++u) {
    users[u].id = 2 + u;
    users[u].depthHistory.Init(kDepthW, kDepthH, &cfg);
    // Each user gets a flat history: user 2 at 1500 mm with confidence 0.5, user 3 at 1520 mm with
    // 0.75. The first thus equals the block's depth and the second is 20 mm off.
    std::fill_n(users[u].depthHistory.depth.get(), kDepthW * kDepthH, int16_t(1500 + 20 * u));
    std::fill_n(users[u].depthHistory.confidence.get(), kDepthW * kDepthH, 0.5f + 0.25f * u);
    users[u].motionX = 2 * u;
    users[u].motionY = -u;
    users[u].motionZ = 5;
  }
  // The users form a linked list through next, and Classify gets its head; the array must
  // therefore outlive the loop.
  users[0].next = &users[1];
  UserDepthMatcher matcher;
  matcher.Init(kDepthW, kDepthH, &cfg);
  std::vector<int32_t> labels(size_t(kDepthW) * kDepthH);
  for (auto _ : state) {
    matcher.Classify(depth, labels, history, 2, users);
    benchmark::DoNotOptimize(labels.data());
  }
}
BENCHMARK(BM_UserDepthMatcher_Classify_320x240_TwoUsers)->Unit(benchmark::kMillisecond);

static void BM_DepthPixelHistory_Update_320x240(benchmark::State& state) {
  UE_Config cfg;
  const cv::Mat depth = Scene();
  DepthPixelHistory history;
  history.Init(kDepthW, kDepthH, &cfg);
  std::vector<int32_t> labels(size_t(kDepthW) * kDepthH, 0);
  // Labels the person block 2, and the loop after it gives -1 to the 20 columns where Scene left
  // no depth; everything else stays 0.
  for (int y = 40; y < 240; ++y)
    for (int x = 100; x < 190; ++x) labels[size_t(y) * kDepthW + x] = 2;
  for (int y = 0; y < kDepthH; ++y)
    for (int x = 0; x < 20; ++x) labels[size_t(y) * kDepthW + x] = -1;
  for (auto _ : state) {
    history.Update(depth, labels);
    benchmark::DoNotOptimize(history.Confidence());
  }
}
BENCHMARK(BM_DepthPixelHistory_Update_320x240)->Unit(benchmark::kMillisecond);

// A 5-point Laplacian barely anchored by its diagonal: 50 iterations never reach the tolerance.
static void BM_PcgSolver_Solve_480x270_50Iterations(benchmark::State& state) {
  constexpr int W = 480, H = 270, N = W * H;
  // Each unknown owns kSlots consecutive entries; a slot with column -1 and coefficient 0 has no
  // neighbour, as happens at the image border.
  std::vector<int32_t> columns(size_t(N) * PcgSolver::kSlots, -1);
  std::vector<float> coefficients(columns.size(), 0.0f);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t row = (size_t(y) * W + x) * PcgSolver::kSlots;
      columns[row + 12] = y * W + x;
      // An interior row has four neighbours of -1, so the diagonal exceeds their sum by only
      // 0.001. That keeps the matrix positive definite, as conjugate gradients need, but poorly
      // conditioned.
      coefficients[row + 12] = 4.001f;
      // Slot 12 is the pixel itself; up and down sit 5 slots away (7, 17), left and right 1 away
      // (11, 13). The three arrays are read in parallel, so their order must match.
      const int nx[] = {x, x - 1, x + 1, x}, ny[] = {y - 1, y, y, y + 1}, slot[] = {7, 11, 13, 17};
      for (int k = 0; k < 4; ++k)
        if (nx[k] >= 0 && nx[k] < W && ny[k] >= 0 && ny[k] < H) {
          columns[row + slot[k]] = ny[k] * W + nx[k];
          coefficients[row + slot[k]] = -1.0f;
        }
    }
  cv::Mat bMat(1, N, CV_32F);
  cv::randu(bMat, -0.5, 0.5);
  const std::vector<float> b(bMat.begin<float>(), bMat.end<float>());
  std::vector<float> x0(N, 0.5f), x(N);
  PcgSolver solver;
  solver.Init(W, H);
  for (auto _ : state) {
    // Solve gets x as its starting guess and its result, so each iteration restores 0.5
    // everywhere; otherwise later solves would start from the previous answer. This copy is part
    // of the measured time.
    x = x0;
    solver.Solve(x, b, columns, coefficients, PcgSolver::kSlots, N);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_PcgSolver_Solve_480x270_50Iterations)->Unit(benchmark::kMillisecond);

static void BM_MedianFilterModule_Run_640x480_Radius3(benchmark::State& state) {
  constexpr int W = 640, H = 480;
  DataFactoryPtr factory(CreateDataFactory());
  factory->AddBuffer("alpha_median_in", {W, H, 6});
  auto module = MakeModule<MedianFilterModule>(factory.get(), "alpha_median_in", "alpha_median_out");
  module->radius = 3;
  UE_Data* set = factory->CreateData();
  cv::Mat alpha(H, W, CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, {320, 300}, {150, 220}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::Mat noise(H, W, CV_8UC1);
  cv::randu(noise, 0, 255);
  // randu yields 0 to 254 here, so 241 to 254 clears about 5.5 % of the pixels and 0 to 9 sets
  // about 3.9 %. The ranges do not overlap, so neither step undoes the other.
  alpha.setTo(0, noise > 240);
  alpha.setTo(255, noise < 10);
  std::memcpy(set->GetBuffer("alpha_median_in")->DataNoWait(), alpha.data, size_t(W) * H);
  // The input is filled and marked ready once; every iteration filters the same set, which is
  // released after the loop.
  set->GetBuffer("alpha_median_in")->SetReady();
  for (auto _ : state) module->Run(set, nullptr);
  set->Release();
}
BENCHMARK(BM_MedianFilterModule_Run_640x480_Radius3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
