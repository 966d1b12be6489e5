// Extractor benchmarks: publish-to-wake latency, pacing at a 30 fps cap, the frame outputs at
// 1280x720, and the heap allocations per frame once the pool is warm.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "ExtractorSeams.h"
#include "engines/EngineRegistry.h"
#include "frames/VmoFrame2D.h"
#include "plugins/scripted_camera.h"
#include "ue/SetupInfo.h"
#include "ue/UESignal.h"
#include "vmo_api.h"

// ---- Allocation counting: every heap allocation of the process, C and C++ ----
namespace {
// Relaxed order is enough, as the counter guards no other data. BM_AllocationsPerFrame reads it
// before and after its timed loop and uses the difference.
std::atomic<uint64_t> gAllocations{0};
}
extern "C" {
// The C library's own entry points. The replacements below forward to them, since calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
// A malloc defined in the executable takes the place of the C library's, also for the shared
// libraries it loads, and the default operator new ends up here too. free is not replaced, so each
// block handed out must come from the C library's allocator.
void* malloc(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, s);
}
// Counts one per call, also when the block grows in place.
void* realloc(void* p, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
// Counted once, inside memalign.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  // The error is the return value, as POSIX has it, and *out stays untouched on failure.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

// Steady clock, so a change of the wall clock cannot distort the difference between two stamps,
// even when they are taken on different threads.
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A colour engine stand-in with a fixed run time; stamps the end of its run into the frame.
class BenchEngine : public IUserExtraction {
public:
  explicit BenchEngine(cv::Size size) : size_(size) {}
  int InitUE(vmo::CameraDevice*, const char*) override { return 0; }
  int InitUE(const vmo::SetupInfo&) override { return 0; }
  int run(std::shared_ptr<vmo::Frame> frame, UE_Baton&) override {
    // Spins to a deadline instead of sleeping, so that a late wake-up by the scheduler does not
    // stretch the run. The stamp comes last, which keeps the run time itself out of the latency.
    const auto end = Clock::now() + std::chrono::microseconds(runUs.load());
    while (Clock::now() < end) {
    }
    frame->auxStamp0 = NowNs();
    return 0;
  }
  int reset() override { return 0; }
  std::shared_ptr<vmo::Frame> createFrame() override {
    vmo::frame_sizes_t s;
    // Processing sizes are a quarter of the picture in each direction, 640x480 giving 160x120.
    // getProcWidth and getProcHeight must agree with this.
    s.colorSize = size_;
    s.colorProcSize = size_ / 4;
    s.workSize = size_ / 4;
    s.outputSize = size_;
    return std::make_shared<vmo::Frame2D>(s);
  }
  cv::Size getOutSize() override { return size_; }
  UE_Baton getBaton() override { return UE_Baton(); }
  const vmo::FeedbackRecord* getFeedbackSignal() override { return nullptr; }
  void setSingleUserMode(bool) override {}
  bool isSingleUserMode() override { return false; }
  void CheckUser(int, int) override {}
  void switchGPUPath(bool) override {}
  bool IsRunningGPU() override { return false; }
  int getTriggerSignal(const vmo::UESignal&) override { return -1; }
  void SetInternalFlag(const std::string&, const std::string&, int) override {}
  int GetInternalFlag(const std::string&, const std::string&) const override { return -1; }
  float getFocalLengthX() override { return 0; }
  float getFocalLengthY() override { return 0; }
  int getProcWidth() override { return size_.width / 4; }
  int getProcHeight() override { return size_.height / 4; }
  RegionProcess* getRegionProcess() override { return nullptr; }

  // Static, because the engine is built inside the registered factory, out of the benchmarks'
  // reach; atomic, because run may execute on another thread than the one that sets it.
  static inline std::atomic<int64_t> runUs{2000};

private:
  cv::Size size_;
};

ScriptedCamControl* Camera() {
  // Resolved on the first call and kept. The library is not closed again, so the pointer stays
  // valid until the process ends; it is null when the library or the symbol cannot be found.
  static ScriptedCamControl* control = [] {
    void* h = dlopen(BENCHCAM_DIR "/libcamsource.so", RTLD_NOW);
    auto fn = h ? reinterpret_cast<ScriptedCamControlFunc>(dlsym(h, "scriptcam_control")) : nullptr;
    return fn ? fn() : nullptr;
  }();
  return control;
}

void Setup(cv::Size size) {
  vmo::SetExtractorPluginFolder(BENCHCAM_DIR);
  // The factory captures the size by value because it is called after Setup has returned. Setup
  // therefore has to run before vmo_extractor_create.
  vmo::EngineRegistry::Register(7, [size](const vmo::EngineRequest&) {
    vmo::EngineInstance made;
    made.engine = std::make_unique<BenchEngine>(size);
    return made;
  });
  ScriptedCamControl* cam = Camera();
  cam->Reset();
  std::lock_guard lock(cam->mutex);
  // Set after Reset, so that Reset cannot undo the size, and under the control's mutex because the
  // camera shares these fields.
  cam->colorWidth = size.width;
  cam->colorHeight = size.height;
}

// Time from the end of the engine run (the publish follows at once) to the consumer holding it.
void BM_PublishToWakeLatency(benchmark::State& state) {
  Setup({640, 480});
  BenchEngine::runUs = 2000;
  VmoExtractor* e = vmo_extractor_create("-c camsource --fps 0");
  if (!e) {
    state.SkipWithError("no extractor");
    return;
  }
  double totalUs = 0;
  int64_t n = 0;
  for (auto _ : state) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    const int64_t woke = NowNs();
    // A missing frame still uses up an iteration, so the mean below divides by n and not by the
    // iteration count.
    if (!f) continue;
    // The handle is read as the vmo::Frame that the engine stamped. Nanoseconds become
    // microseconds: a stamp of 5,000,000 and a wake at 5,040,000 give 40.
    totalUs += double(woke - reinterpret_cast<vmo::Frame*>(f)->auxStamp0) / 1000.0;
    ++n;
    vmo_frame_destroy(f);
  }
  vmo_extractor_destroy(e);
  state.counters["latency_us"] = n ? totalUs / double(n) : 0;
}
// Real time, as the consumer mostly waits and its CPU time would hardly show that.
BENCHMARK(BM_PublishToWakeLatency)->Iterations(300)->UseRealTime();

// Frame periods seen by a consumer with the cap at 30 and a 10 ms engine run.
void BM_PacingAt30Fps(benchmark::State& state) {
  Setup({640, 480});
  BenchEngine::runUs = 10000;
  VmoExtractor* e = vmo_extractor_create("-c camsource --fps 30");
  if (!e) {
    state.SkipWithError("no extractor");
    return;
  }
  std::vector<double> periods;
  int64_t last = 0;
  for (auto _ : state) {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (!f) continue;
    const int64_t stamp = reinterpret_cast<vmo::Frame*>(f)->auxStamp0;
    // Zero means no frame yet, so n frames give n - 1 periods. The stamps are those of the
    // engine's run ends, which keeps the consumer's own wake-up delay out; 33,333,333 ns apart is
    // 33.3 ms.
    if (last) periods.push_back(double(stamp - last) / 1e6);
    last = stamp;
    vmo_frame_destroy(f);
  }
  double mean = 0, var = 0;
  for (double p : periods) mean += p;
  // The floor of 1 avoids dividing by zero when fewer than two frames arrived; mean, deviation and
  // fps then come out as 0.
  mean /= double(std::max<size_t>(periods.size(), 1));
  for (double p : periods) var += (p - mean) * (p - mean);
  state.counters["mean_period_ms"] = mean;
  // Deviation over the whole set, not a sample estimate: periods of 32 and 34 ms have mean 33,
  // squares adding up to 2, and so a deviation of 1 ms.
  state.counters["stddev_ms"] = std::sqrt(var / double(std::max<size_t>(periods.size(), 1)));
  state.counters["fps"] = mean > 0 ? 1000.0 / mean : 0;
  // Must be asked before the extractor is destroyed.
  state.counters["reported_fps"] = vmo_extractor_get_fps(e);
  vmo_extractor_destroy(e);
}
BENCHMARK(BM_PacingAt30Fps)->Iterations(90)->UseRealTime()->Unit(benchmark::kMillisecond);

// One 1280x720 frame with a person mask, for the output functions.
struct OutputFrame {
  std::unique_ptr<vmo::Frame2D> frame;
  std::vector<uint8_t> buffer;
  OutputFrame() {
    vmo::frame_sizes_t s;
    s.colorSize = {1280, 720};
    s.colorProcSize = {320, 180};
    s.workSize = {320, 180};
    s.outputSize = {1280, 720};
    frame = std::make_unique<vmo::Frame2D>(s);
    cv::randu(frame->color.Mat(), 0, 256);
    cv::randu(frame->colorOut.Mat(), 0, 256);
    frame->alphaOut.Mat().setTo(0);
    // The disc spans rows 200 to 800 and is cut off by the bottom edge at 720.
    cv::circle(frame->alphaOut.Mat(), {640, 500}, 300, cv::Scalar(255), cv::FILLED);
    frame->background = vmo::HetMem(1920, 1080, vmo::HetMem::FMT_8UC3);
    frame->background.Mat().setTo(cv::Scalar(40, 90, 160));
    // Room for four channels, which also covers the three-channel outputs.
    buffer.resize(1280 * 720 * 4);
  }
  // The frame stays owned by this struct, so the handle must not go to vmo_frame_destroy.
  VmoFrame* handle() { return reinterpret_cast<VmoFrame*>(frame.get()); }
};

template <int (*Fn)(VmoFrame*, VmoImage), int Channels>
void BM_Output(benchmark::State& state) {
  // One frame per template instance, built on the first call and kept for later calls and
  // arguments. The fading value is therefore set anew on each entry: argument 50 becomes 0.5.
  static OutputFrame f;
  f.frame->fadingValue = state.range(0) / 100.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(f.handle(), VmoImage{f.buffer.data(), 1280, 720, Channels}));
  }
}
// The composite without a background picture (black prefill): the blend alone.
void BM_CompositedOverBlack(benchmark::State& state) {
  // A static of its own, so dropping the background here leaves the BM_Output frames as they are.
  static OutputFrame f;
  f.frame->background = vmo::HetMem();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vmo_frame_get_enhanced_composited(f.handle(), VmoImage{f.buffer.data(), 1280, 720, 3}));
  }
}
BENCHMARK(BM_CompositedOverBlack)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_segmented, 4)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_unsegmented, 3)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_enhanced_composited, 3)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_enhanced_segmented, 4)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_enhanced_segmented_rgba, 4)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Output, vmo_frame_get_enhanced_unsegmented, 3)->Arg(100)->Unit(benchmark::kMillisecond);

// Heap allocations of the whole process per frame: worker, camera, engine and the consumer's
// outputs, counted once 100 frames have warmed the pool.
void BM_AllocationsPerFrame(benchmark::State& state) {
  Setup({1280, 720});
  BenchEngine::runUs = 1000;
  VmoExtractor* e = vmo_extractor_create("-c camsource --fps 0");
  if (!e) {
    state.SkipWithError("no extractor");
    return;
  }
  std::vector<uint8_t> out(1280 * 720 * 4);
  // Both outputs write into the same buffer, the second over the first, so the consumer itself
  // adds no allocation for pictures. False means no frame came, and the caller does not count it.
  auto oneFrame = [&] {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (!f) return false;
    vmo_frame_get_enhanced_segmented(f, VmoImage{out.data(), 1280, 720, 4});
    vmo_frame_get_enhanced_composited(f, VmoImage{out.data(), 1280, 720, 3});
    vmo_frame_destroy(f);
    return true;
  };
  for (int i = 0; i < 100; ++i) oneFrame();
  const uint64_t before = gAllocations.load();
  int frames = 0;
  for (auto _ : state) {
    if (oneFrame()) ++frames;
  }
  // Read before the extractor is destroyed, to leave its teardown out. Allocations by other
  // threads during the loop are included: 600 over 300 frames would report 2.
  const uint64_t allocations = gAllocations.load() - before;
  vmo_extractor_destroy(e);
  state.counters["allocations_per_frame"] = frames ? double(allocations) / frames : 0;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_AllocationsPerFrame)->Iterations(300)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
