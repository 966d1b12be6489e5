// Per-frame benchmark helpers: a TBB thread limit reported as a counter, and the process's heap
// allocations per iteration (needs alloc_counter.cpp linked in).
#pragma once

#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstdint>

#include "alloc_counter.h"

namespace bench {

// At most `wanted` TBB threads (0: all) while it lives; the "threads" counter says how many.
struct ThreadLimit {
  ThreadLimit(benchmark::State& state, int64_t wanted)
      : count(wanted ? static_cast<int>(wanted) : tbb::info::default_concurrency()),
        limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(count)) {
    state.counters["threads"] = count;
  }
  int count;
  tbb::global_control limit;
};

// Allocations of the whole process per iteration of the timed loop, from construction on.
class AllocsPerFrame {
public:
  AllocsPerFrame() : before_(AllocationsSoFar()) {}
  void Report(benchmark::State& state) const {
    if (!AllocationsCounted() || state.iterations() == 0) return;
    const AllocCount after = AllocationsSoFar();
    state.counters["allocs_per_frame"] = double(after.calls - before_.calls) / double(state.iterations());
  }

private:
  AllocCount before_;
};

}  // namespace bench
