// Statistics and bitrate-control costs: a frame sample, a network sample, one bitrate decision.
#include <benchmark/benchmark.h>

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "AppStatistics.h"
#include "BitrateControl.h"
#include "clockUtil.h"
#include "simpleBuff.h"

namespace {

// One frame time into a stage counter, through the singleton's lock.
void BM_AddFpsSample(benchmark::State& state) {
  IAppStatistics* s = getAppStatisticsInstance();
  s->Reset();
  uint64_t t = clockUtil::now();
  for (auto _ : state) s->AddFpsSample(MS_INVS, ++t);
}
BENCHMARK(BM_AddFpsSample)->Unit(benchmark::kNanosecond);

// One sent packet into the bandwidth estimate (a new bucket each time), through the lock.
void BM_AddNetworkSample(benchmark::State& state) {
  IAppStatistics* s = getAppStatisticsInstance();
  s->Reset();
  uint64_t t = 0;
  for (auto _ : state) s->AddNetworkSample(t += 10, 1400);
  benchmark::DoNotOptimize(s->getLastBWEstimation());
}
BENCHMARK(BM_AddNetworkSample)->Unit(benchmark::kNanosecond);

// A clock that passes the run interval at every read, so each Run decides.
std::atomic<uint64_t> gFastClock{1000000};
uint64_t fastClock() { return gFastClock.fetch_add(1001); }

// One decision over a queue of 300 buffers (an access unit delimiter and 4 KB each).
void BM_BitrateRun300Buffers(benchmark::State& state) {
  std::vector<uint8_t> bytes(4096, 0);
  bytes[0] = 0x09;
  std::vector<std::unique_ptr<simpleBuff>> owned;
  std::list<simpleBuff*> queue;
  for (int i = 0; i < 300; ++i) {
    owned.push_back(std::make_unique<simpleBuff>(bytes.data(), uint32_t(bytes.size()), i * 33));
    owned.back()->basets = 1000000;
    queue.push_back(owned.back().get());
  }
  clockUtil::setSource(fastClock);
  BitrateControl bc;
  int bitrate = 700;
  for (auto _ : state) {
    const int r = bc.Run(queue, 900.0f, bitrate);
    if (r > 0) bitrate = r;
    benchmark::DoNotOptimize(r);
  }
  clockUtil::setSource(nullptr);
}
BENCHMARK(BM_BitrateRun300Buffers)->Unit(benchmark::kMicrosecond);

}  // namespace
