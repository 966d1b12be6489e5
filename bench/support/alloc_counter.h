// Counts the process's heap allocations (malloc and friends, so operator new too) per thread,
// for benchmarks that report allocations per frame. Linking alloc_counter.cpp installs the count.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace bench {

struct AllocCount {
  uint64_t calls = 0;
  uint64_t bytes = 0;
};

// False where a sanitizer owns the allocator and does not take our hook.
bool AllocationsCounted();
// Turns on the call stacks of BENCH_ALLOC_TRACE's thread (see alloc_counter.cpp).
void TraceAllocations(bool on);
// From now on every allocation also adds to totals[0] (calls) and totals[1] (bytes), which may
// live in memory shared with another process.
void PublishAllocations(std::atomic<uint64_t>* totals);
// Totals since the start, over all threads.
AllocCount AllocationsSoFar();
// Totals since the start of the calling thread only.
AllocCount ThreadAllocationsSoFar();
// Totals since the start per thread name (threads of one name summed; ended threads kept).
std::map<std::string, AllocCount> AllocationsByThreadName();

}  // namespace bench
