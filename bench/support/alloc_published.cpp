// Linked into a program beside alloc_counter.cpp: with TESSIVO_ALLOC_COUNTS naming a folder, the
// program's allocation totals from its start on are kept in "<folder>/<program>.<pid>" (two
// 64-bit counters, calls and bytes, in memory shared with the file), so a test can read how many
// allocations another process made between two moments without stopping or signalling it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "alloc_counter.h"

namespace {

// Before main, so a program's own start is counted too.
const bool gPublishing = [] {
  const char* folder = std::getenv("TESSIVO_ALLOC_COUNTS");
  if (!folder || !*folder) return false;
  char exe[256] = {}, path[512];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  const char* name = exe;
  for (const char* p = exe; *p; ++p)
    if (*p == '/') name = p + 1;
  std::snprintf(path, sizeof path, "%s/%s.%d", folder, name, static_cast<int>(::getpid()));
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  void* shared = MAP_FAILED;
  if (::ftruncate(fd, 2 * sizeof(uint64_t)) == 0)
    shared = ::mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (shared == MAP_FAILED) return false;
  bench::PublishAllocations(static_cast<std::atomic<uint64_t>*>(shared));
  // BENCH_ALLOC_TRACE names a thread whose allocations print their call stacks.
  if (std::getenv("BENCH_ALLOC_TRACE")) bench::TraceAllocations(true);
  return true;
}();

}  // namespace
