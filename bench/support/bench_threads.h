// Benchmark thread limit for code that runs on both TBB and OpenCV's own pool.
#pragma once

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstddef>
#include <cstdint>

namespace bench {

// At most `wanted` threads (0: all) for TBB and OpenCV while it lives; the "threads" counter says
// how many.
struct TbbAndCvThreads {
  TbbAndCvThreads(benchmark::State& state, int64_t wanted)
      : count(wanted ? static_cast<int>(wanted) : tbb::info::default_concurrency()),
        limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(count)),
        opencvBefore(cv::getNumThreads()) {
    cv::setNumThreads(count);
    state.counters["threads"] = count;
  }
  ~TbbAndCvThreads() { cv::setNumThreads(opencvBefore); }
  TbbAndCvThreads(const TbbAndCvThreads&) = delete;
  TbbAndCvThreads& operator=(const TbbAndCvThreads&) = delete;
  int count;
  tbb::global_control limit;
  int opencvBefore;
};

}  // namespace bench
