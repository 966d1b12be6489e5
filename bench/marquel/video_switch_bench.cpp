// Video switch costs: input-to-output latency of 1280x720 RGB32 frames and the CPU per frame of
// its input and output threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "QdRenderFrame.h"
#include "RecordSettings.h"
#include "VideoSwitch.h"

namespace {

// Pushes numbered frames through a CVideoSwitch and measures how long each takes from input to
// output. TimedInput writes the read time of frame i into readAt[i]; TimedOutput finds that slot
// again through the frame's index and keeps the difference. The benchmark waits for the done flag,
// stops the switch and pools the latencies of its runs into percentiles.
constexpr int kFrames = 400;

// Counts CPU time of the calling thread alone, so a difference means something only when both
// readings come from the same thread.
double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Stamps each frame with its read time (the pixels are the capture's cost, not the switch's).
class TimedInput : public CVideoSwitchInputBase {
public:
  // Sized in full up front: indices 1 to 400 are used, and the vector never reallocates while the
  // output side reads it.
  explicit TimedInput(CVideoSwitch* s) : CVideoSwitchInputBase(s), readAt(kFrames + 2, 0) {}
  bool readFrame(QdRenderFrame** frame) override {
    if (next > kFrames) return false;
    if (next == 1) cpuStart = threadCpuUs();
    (*frame)->timeStamp = 1000 + next * 33;
    (*frame)->index = next;
    readAt[size_t(next)] = steadyNs();
    if (next == kFrames) cpuEnd = threadCpuUs();
    ++next;
    return true;
  }
  bool init() override { return true; }
  int64_t next = 1;
  std::vector<int64_t> readAt;
  double cpuStart = 0, cpuEnd = 0;
};

class TimedOutput : public CVideoSwitchOutputBase {
public:
  TimedOutput(IVideoSwitch* s, TimedInput* in) : CVideoSwitchOutputBase(s), in_(in) {}
  void writeFrame(QdRenderFrame* f) override {
    // Repeats carry stamps the input never read: only real frames are timed.
    if (f->index < 1 || f->index > kFrames || f->timeStamp != 1000 + f->index * 33) return;
    // The first reading comes after frame 1 has passed the filter, so its cost before this point
    // is not counted.
    if (latenciesUs.empty()) cpuStart = threadCpuUs();
    latenciesUs.push_back(double(steadyNs() - in_->readAt[size_t(f->index)]) / 1e3);
    cpuEnd = threadCpuUs();
    if (latenciesUs.size() == size_t(kFrames)) done = true;
  }
  bool init() override { return true; }
  std::vector<double> latenciesUs;
  double cpuStart = 0, cpuEnd = 0;
  std::atomic<bool> done{false};

private:
  TimedInput* in_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank on the sorted copy: 800 samples at p = 0.99 give 0.99 * 799 + 0.5 = 791.51, hence
  // index 791.
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// 400 frames through a running switch at 200 frames per second (5 ms input period).
void BM_VideoSwitchLatency720p(benchmark::State& state) {
  std::fflush(stdout);
  CRecordSettings settings;
  std::vector<double> lat;
  double inCpu = 0, outCpu = 0;
  int runs = 0;
  for (auto _ : state) {
    CVideoSwitch vs;
    vs.setSettings(&settings);  // 1280x720 by default
    vs.setFrameRate({200, 1});
    TimedInput in(&vs);
    TimedOutput out(&vs, &in);
    vs.setInput("screen", &in);
    vs.setOutput("live", &out);
    vs.selectInput("screen");
    vs.selectOutput("live");
    if (!vs.run()) {
      state.SkipWithError("run failed");
      return;
    }
    // 400 frames at 5 ms need about 2 s; the deadline ends the wait if a lost frame keeps done
    // from being set.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!out.done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stop comes before the results are read: latenciesUs and the CPU stamps are plain members
    // that writeFrame fills, and only done is atomic.
    vs.stop();
    lat.insert(lat.end(), out.latenciesUs.begin(), out.latenciesUs.end());
    inCpu += (in.cpuEnd - in.cpuStart) / kFrames;
    // n timed frames span n - 1 gaps between the first and last reading, so 400 frames divide by
    // 399; a single frame gives no span and is left out.
    if (out.latenciesUs.size() > 1) outCpu += (out.cpuEnd - out.cpuStart) / double(out.latenciesUs.size() - 1);
    ++runs;
  }
  state.counters["p50_us"] = percentile(lat, 0.50);
  state.counters["p99_us"] = percentile(lat, 0.99);
  state.counters["in_cpu_us_per_frame"] = runs ? inCpu / runs : 0;
  state.counters["out_cpu_us_per_frame"] = runs ? outCpu / runs : 0;
  state.counters["frames"] = double(lat.size());
}
BENCHMARK(BM_VideoSwitchLatency720p)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
