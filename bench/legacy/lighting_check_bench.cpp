// Legacy feedback: the lighting and presence check on a 640x480 frame, analysing on every call.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "legacy/LightingAnalyzer.h"
#include "legacy/LightingCheck.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

// Runs the lighting check repeatedly on one fixed frame of random colour and depth, with an
// ellipse as the person's alpha and a single user whose first window is marked valid. Frame and
// user are prepared before the loop, so only the check is timed.
static void BM_LightingCheck_Run_640x480(benchmark::State& state) {
  UE_Config cfg;
  cfg.lighting_interval = 1;  // every call analyses, the worst case
  cfg.lighting_average_count = 1;
  // The counters are static and outlive a LightingCheck; since the library may call this function
  // several times, the reset gives each call the same start.
  LightingAnalyzer::ResetPeriodCounters();
  LightingCheck check(640, 480, &cfg);
  cv::Mat colour(480, 640, CV_8UC3), alpha(480, 640, CV_8UC1, cv::Scalar(0)), depth(480, 640, CV_16SC1);
  cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::randu(depth, cv::Scalar(0), cv::Scalar(4000));
  cv::ellipse(alpha, {320, 300}, {120, 200}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  std::vector<userInfo> users(1);
  users[0].body.meanDepth = 1500;
  users[0].windowValid[0] = true;
  users[0].windows[0].top = 100;
  for (auto _ : state) {
    check.Run(colour, depth, alpha, users);
    benchmark::DoNotOptimize(check.feedback()->value1);
  }
}
BENCHMARK(BM_LightingCheck_Run_640x480)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
