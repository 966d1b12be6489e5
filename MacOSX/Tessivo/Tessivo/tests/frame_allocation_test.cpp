// Once warmed up, the engine publishes a recording's frames without touching the heap: the
// replay, extraction, the blur effect and the hand-over to the assistant all reuse buffers made
// on the first frames. Every heap allocation of this process is counted, except those of the
// test's own thread (which reads the listener's output).
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "recorded_engine_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FRAME_ALLOCATIONS_SANITIZED 1
#include <sanitizer/common_interface_defs.h>
// The sanitizers' allocator hooks (this compiler ships no header declaring them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

// Allocations per thread while counting is on, in slots claimed on a thread's first count.
struct AllocationSlot {
  std::atomic<long> tid{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> bytes{0};
};
std::array<AllocationSlot, 256> gAllocationSlots;
AllocationSlot gAllocationOverflow;
std::atomic<int> gAllocationSlotsUsed{0};
std::atomic<bool> gCountAllocations{false};
// Call stacks of the first counted allocations, printed where a sanitizer can print them.
std::atomic<int> gAllocationStacksLeft{0};
thread_local AllocationSlot* tAllocationSlot = nullptr;
thread_local bool tAllocationsIgnored = false;
thread_local bool tInAllocationCount = false;

void CountAllocation(size_t bytes) {
  if (!gCountAllocations.load(std::memory_order_relaxed) || tAllocationsIgnored || tInAllocationCount) return;
  tInAllocationCount = true;
  if (!tAllocationSlot) {
    const int i = gAllocationSlotsUsed.fetch_add(1);
    tAllocationSlot = i < int(gAllocationSlots.size()) ? &gAllocationSlots[size_t(i)] : &gAllocationOverflow;
    tAllocationSlot->tid.store(static_cast<long>(::syscall(SYS_gettid)));
  }
  tAllocationSlot->calls.fetch_add(1, std::memory_order_relaxed);
  tAllocationSlot->bytes.fetch_add(bytes, std::memory_order_relaxed);
#ifdef FRAME_ALLOCATIONS_SANITIZED
  if (gAllocationStacksLeft.fetch_sub(1) > 0) {
    char name[17] = "?";
    ::prctl(PR_GET_NAME, name);
    std::fprintf(stderr, "-- allocation of %zu bytes on %s\n", bytes, name);
    __sanitizer_print_stack_trace();
  }
#endif
  tInAllocationCount = false;
}

}  // namespace

#ifdef FRAME_ALLOCATIONS_SANITIZED
// The sanitizer owns the allocator; it reports every allocation to this hook.
namespace {
void FrameAllocationHook(const volatile void*, size_t bytes) { CountAllocation(bytes); }
void FrameFreeHook(const volatile void*) {}
const bool gFrameAllocationHookInstalled =
    __sanitizer_install_malloc_and_free_hooks(FrameAllocationHook, FrameFreeHook) != 0;
}  // namespace
#else
// This program's malloc family, which every library of the process reaches (operator new too),
// each passing on to the C library's.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  CountAllocation(n);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  CountAllocation(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  CountAllocation(n);
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t n) {
  CountAllocation(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  CountAllocation(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  CountAllocation(n);
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace {

using namespace app_test;

// What each thread that allocated while counting was on did, as "name: calls (bytes)" lines.
std::string AllocationsByThread() {
  std::string text;
  const int used = std::min(gAllocationSlotsUsed.load(), int(gAllocationSlots.size()));
  for (int i = 0; i < used; ++i) {
    const AllocationSlot& s = gAllocationSlots[size_t(i)];
    std::string name;
    std::ifstream comm("/proc/self/task/" + std::to_string(s.tid.load()) + "/comm");
    if (!std::getline(comm, name)) name = "(ended thread)";
    text += name + ": " + std::to_string(s.calls.load()) + " (" + std::to_string(s.bytes.load()) + " bytes)\n";
  }
  if (gAllocationOverflow.calls.load())
    text += "other threads: " + std::to_string(gAllocationOverflow.calls.load()) + "\n";
  return text;
}

uint64_t CountedAllocations() {
  uint64_t n = gAllocationOverflow.calls.load();
  for (const AllocationSlot& s : gAllocationSlots) n += s.calls.load();
  return n;
}

using FrameAllocationTest = RecordedEngineFixture;

TEST_F(FrameAllocationTest, RecordingReplayAndHandOverAllocateNothingPerFrame) {
  if (!tq::ExtractionApi::libraryHasExtractor() || !tq::ExtractionApi::libraryHasEffects())
    GTEST_SKIP() << "this build's extraction library has no extractor or effects";
  tAllocationsIgnored = true;
  // The main job's size: the portrait walking across a 640x360 picture, played forward and back
  // several times while counting.
  const cv::Mat portrait = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(portrait.empty());
  cv::Mat person;
  cv::resize(portrait, person, {300, 300}, 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> pictures;
  for (int i = 0; i < 6; ++i) {
    cv::Mat picture(360, 640, CV_8UC3, cv::Scalar(90, 140, 60));
    cv::line(picture, {0, 20 * i}, {639, 359 - 10 * i}, cv::Scalar(250, 250, 250), 3);
    person.copyTo(picture(cv::Rect(40 + 50 * i, 60, 300, 300)));
    pictures.push_back(picture);
  }
  const fs::path recording = root_ / "walk.h5";
  writeColourRecording(recording, pictures);
  if (HasFatalFailure()) return;

  const std::string device = loadWindow(tq::ExtractionApi::library(), recording.string());
  ASSERT_FALSE(device.empty());
  auto& client = camClient("Zoom", device);
  ASSERT_TRUE(client.waitFor("listening " + device + " 1", 10s));
  // Warm-up: the frame pool, the engine's buffers and the relay's have reached their sizes.
  ASSERT_TRUE(client.waitFor("frame 25 ", 120s)) << "no frames reached the listener";
  gAllocationStacksLeft = std::getenv("FRAME_ALLOCATION_STACKS") ? std::atoi(std::getenv("FRAME_ALLOCATION_STACKS")) : 4;
  gCountAllocations = true;
  const bool counted = client.waitFor("frame 55 ", 120s).has_value();
  gCountAllocations = false;
  ASSERT_TRUE(counted) << "the listener stopped receiving frames";
  EXPECT_EQ(CountedAllocations(), 0u) << "allocations over 30 frames, by thread:\n" << AllocationsByThread();
}

}  // namespace
