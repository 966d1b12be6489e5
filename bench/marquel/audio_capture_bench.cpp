// Microphone capture costs: one 20 ms period through the callback, and CPU share at real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "AudioCaptureMac.h"

namespace {

class NullSink : public IAudioCapture {
public:
  void OnAudioFrame(std::shared_ptr<audioFrame>) override {}
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Capture from the null PCM converted to mono 16 kHz, as the engine configures it.
bool openNullMic(CAudioCaptureMac& cap, benchmark::State& state) {
  if (cap.Initialize("null") && cap.SetOutputFormat(NewWaveFormat(1, 16, 16000, false))) return true;
  state.SkipWithError("the null PCM cannot be opened");
  return false;
}

// Resample, mix and hand over one stereo 44.1 kHz period, as the capture thread does.
void BM_CaptureCallbackPer20ms(benchmark::State& state) {
  CAudioCaptureMac cap(true);
  if (!openNullMic(cap, state)) return;
  NullSink sink;
  cap.AddSink(&sink);
  std::vector<int16_t> period(882 * 2);
  for (size_t i = 0; i < period.size(); ++i) period[i] = int16_t(9000 * std::sin(0.14 * double(i / 2)));
  uint64_t n = 0;
  for (auto _ : state) {
    cap.HandleInputBuffer(reinterpret_cast<const uint8_t*>(period.data()), int(period.size() * 2), ++n);
    if (n % 512 == 0) {
      state.PauseTiming();
      cap.FlushMixer();  // no sink thread here: drop what was handed over
      state.ResumeTiming();
    }
  }
  cap.RemoveSink(&sink);
}
BENCHMARK(BM_CaptureCallbackPer20ms)->Unit(benchmark::kMicrosecond);

// Capture from the null PCM paced to real time for 2 s with one sink: CPU of the capture and
// sink threads together as a share of one core.
void BM_CaptureCpuShareAtRealTime(benchmark::State& state) {
  for (auto _ : state) {
    CAudioCaptureMac cap(true);
    if (!openNullMic(cap, state)) return;
    NullSink sink;
    cap.AddSink(&sink);
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    cap.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cap.RemoveSink(&sink);
    cap.Stop();
    cap.Shutdown();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["cpu_share_pct"] = 100.0 * (processCpuSeconds() - cpu0) / wall;
  }
}
BENCHMARK(BM_CaptureCpuShareAtRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
