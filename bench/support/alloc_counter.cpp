// The count: this program's own malloc, calloc, realloc and aligned allocations, which every
// library of the process reaches (symbol interposition), each passing on to the C library's; where a
// sanitizer owns the allocator, its allocation hook.
#include "alloc_counter.h"

#include <execinfo.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VMO_BENCH_COUNTS_ALLOCATIONS 1
#endif

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// One slot per thread that ever allocated, claimed on its first allocation.
struct Slot {
  std::atomic<long> tid{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> bytes{0};
};
constexpr int kSlots = 1024;
Slot gSlots[kSlots];
std::atomic<int> gUsed{0};
Slot gOverflow;
thread_local Slot* tSlot = nullptr;
std::atomic<bool> gTrace{false};
thread_local bool tInTrace = false;
// Where the process's totals are also kept for another process to read (see PublishAllocations).
std::atomic<std::atomic<uint64_t>*> gPublished{nullptr};

// With BENCH_ALLOC_TRACE=<thread name> and tracing on, each allocation of that thread prints
// its call stack to standard error (addresses for addr2line), to find where they come from.
void trace() {
  if (!gTrace.load(std::memory_order_relaxed) || tInTrace) return;
  const char* want = std::getenv("BENCH_ALLOC_TRACE");
  char name[17] = {};
  if (!want || ::prctl(PR_GET_NAME, name) != 0 || std::strcmp(name, want) != 0) return;
  tInTrace = true;
  void* frames[24];
  const int n = ::backtrace(frames, 24);
  static const char kMark[] = "-- allocation\n";
  (void)!::write(2, kMark, sizeof kMark - 1);
  ::backtrace_symbols_fd(frames, n, 2);
  tInTrace = false;
}

void count(size_t bytes) {
  trace();
  if (!tSlot) {
    const int i = gUsed.fetch_add(1);
    tSlot = i < kSlots ? &gSlots[i] : &gOverflow;
    tSlot->tid.store(static_cast<long>(::syscall(SYS_gettid)));
  }
  tSlot->calls.fetch_add(1, std::memory_order_relaxed);
  tSlot->bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (std::atomic<uint64_t>* shared = gPublished.load(std::memory_order_relaxed)) {
    shared[0].fetch_add(1, std::memory_order_relaxed);
    shared[1].fetch_add(bytes, std::memory_order_relaxed);
  }
}

}  // namespace

#ifndef VMO_BENCH_COUNTS_ALLOCATIONS
// A sanitizer brings its own allocator and reports every allocation to this hook (no header of
// this compiler declares the call).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void SanitizerAllocationHook(const volatile void*, size_t bytes) { count(bytes); }
void SanitizerFreeHook(const volatile void*) {}
const bool gSanitizerHookInstalled =
    __sanitizer_install_malloc_and_free_hooks(SanitizerAllocationHook, SanitizerFreeHook) != 0;
}  // namespace
#else
extern "C" {
void* malloc(size_t n) {
  count(n);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  count(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  count(n);
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t n) {
  count(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  count(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  count(n);
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif


namespace bench {

void TraceAllocations(bool on) { gTrace.store(on); }

void PublishAllocations(std::atomic<uint64_t>* totals) { gPublished.store(totals); }

bool AllocationsCounted() {
#ifdef VMO_BENCH_COUNTS_ALLOCATIONS
  return true;
#else
  return gSanitizerHookInstalled;
#endif
}

AllocCount AllocationsSoFar() {
  AllocCount c;
  const int used = std::min(gUsed.load(), kSlots);
  for (int i = 0; i < used; ++i) {
    c.calls += gSlots[i].calls.load();
    c.bytes += gSlots[i].bytes.load();
  }
  c.calls += gOverflow.calls.load();
  c.bytes += gOverflow.bytes.load();
  return c;
}

AllocCount ThreadAllocationsSoFar() {
  if (!tSlot) return {};
  return {tSlot->calls.load(), tSlot->bytes.load()};
}

std::map<std::string, AllocCount> AllocationsByThreadName() {
  std::map<std::string, AllocCount> byName;
  const int used = std::min(gUsed.load(), kSlots);
  for (int i = 0; i < used; ++i) {
    std::string name;
    std::ifstream comm("/proc/self/task/" + std::to_string(gSlots[i].tid.load()) + "/comm");
    if (!std::getline(comm, name) || name.empty()) name = "(ended)";
    AllocCount& c = byName[name];
    c.calls += gSlots[i].calls.load();
    c.bytes += gSlots[i].bytes.load();
  }
  return byName;
}

}  // namespace bench
