// The benchmark graph shared by the model runner benchmarks: [1,3,256,256] in, [1,2,256,256] out.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

namespace vmoml4mac_bench {

constexpr int kSide = 256, kChannels = 3, kClasses = 2;
inline const std::string kFolder = std::string(VMOML4MAC_BENCH_MODELS) + "/conv256.mlmodelc";

inline std::vector<float> input() {
  std::vector<float> in(size_t(kChannels) * kSide * kSide);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i % 997) / 997.f;
  return in;
}

inline std::vector<float> outputBuffer() { return std::vector<float>(size_t(kClasses) * kSide * kSide); }

// One thread and all of them, timed in milliseconds.
inline void threadsArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(int(std::thread::hardware_concurrency()))->ArgName("threads")->Unit(benchmark::kMillisecond);
}

}  // namespace vmoml4mac_bench
