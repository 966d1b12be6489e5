// Media engine costs: resampling a capture period, a two-stream mixer write, message latency.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "AudioMixer.h"
#include "MessageQueue.h"
#include "Resampler.h"

namespace {

// 20 ms of stereo 44.1 kHz 16-bit to mono 16 kHz, as the microphone capture does per period.
void BM_Resample20msStereo44kToMono16k(benchmark::State& state) {
  std::vector<int16_t> in(882 * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(8000 * std::sin(0.06 * double(i / 2)));
  CResampler r;
  if (!r.Init(NewWaveFormat(2, 16, 44100, false), NewWaveFormat(1, 16, 16000, false), 20, 5)) {
    state.SkipWithError("Init failed");
    return;
  }
  uint8_t* out = nullptr;
  int outBytes = 0;
  for (auto _ : state) {
    r.Resample(reinterpret_cast<const uint8_t*>(in.data()), int(in.size() * 2), &out, &outBytes);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Resample20msStereo44kToMono16k)->Unit(benchmark::kMicrosecond);

// One 20 ms mono 16 kHz frame into each of two streams, then reading the mixed frame.
void BM_MixerTwoStreamWrite(benchmark::State& state) {
  CAudioMixer m;
  m.SetFormat(NewWaveFormat(1, 16, 16000, false));
  m.AddStream();
  m.AddStream();
  std::vector<uint8_t> a(640, 1), b(640, 2);
  CAudioMixer::FrameList out;
  for (auto _ : state) {
    m.Write(1, new audioFrame(0, b.data(), uint32_t(b.size())));
    m.Write(0, new audioFrame(0, a.data(), uint32_t(a.size())));
    m.ReadOutput(out);
    out.clear();
  }
}
BENCHMARK(BM_MixerTwoStreamWrite)->Unit(benchmark::kMicrosecond);

// Carries the time it was posted; the handler records how long it waited.
class TimedMessage : public Message {
public:
  explicit TimedMessage(MessageHandler* h) : Message(1, h), posted(std::chrono::steady_clock::now()) {}
  std::chrono::steady_clock::time_point posted;
};

class Ack : public MessageHandler {
public:
  void onMessage(std::shared_ptr<Message> m) override {
    latency = std::chrono::steady_clock::now() - static_cast<TimedMessage&>(*m).posted;
    handled.fetch_add(1, std::memory_order_release);
    handled.notify_one();
  }
  std::chrono::steady_clock::duration latency{};
  std::atomic<uint64_t> handled{0};
};

// From postMessage to the handler being called on the dispatcher thread.
void BM_PostToHandleLatency(benchmark::State& state) {
  // The dispatcher traces every message on standard output; keep the bench's own output readable.
  std::fflush(stdout);
  const int savedStdout = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, 1);
  Ack ack;
  {
    MessageQueue q;
    q.start();
    uint64_t sent = 0;
    for (auto _ : state) {
      q.postMessage(std::make_shared<TimedMessage>(&ack));
      ++sent;
      for (uint64_t h = ack.handled.load(std::memory_order_acquire); h < sent;
           h = ack.handled.load(std::memory_order_acquire))
        ack.handled.wait(h, std::memory_order_acquire);
      state.SetIterationTime(std::chrono::duration<double>(ack.latency).count());
    }
  }
  std::fflush(stdout);
  if (savedStdout >= 0) {
    dup2(savedStdout, 1);
    close(savedStdout);
  }
  if (devNull >= 0) close(devNull);
}
BENCHMARK(BM_PostToHandleLatency)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace


BENCHMARK_MAIN();
