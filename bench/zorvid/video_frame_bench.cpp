// Video frame conversion of the application's 1280x720 "BGR24" frames to the YUV formats clients take.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zorvid/video_frame.h"

namespace {

// Times VideoFrame::convert from BGR24 to YUY2 and NV12. This function fills the source with
// repeatable noise, and convertTo converts it again in each iteration, so creating and destroying
// the output frame is timed as well.
Zorvid::VideoFrame testFrame() {
  Zorvid::VideoFrame f(Zorvid::VideoFormat(Zorvid::PixelFormatBGR24, 1280, 720, {Zorvid::Fraction(30, 1)}));
  uint32_t seed = 12345;
  for (auto& b : f.data()) {
    seed = seed * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(seed >> 24);
  }
  return f;
}

void convertTo(benchmark::State& state, uint32_t fourcc) {
  Zorvid::VideoFrame src = testFrame();
  for (auto _ : state) {
    Zorvid::VideoFrame out = src.convert(fourcc);
    benchmark::DoNotOptimize(out.data().data());
  }
  state.SetItemsProcessed(state.iterations());
  // Throughput counts source bytes, not converted ones.
  state.SetBytesProcessed(state.iterations() * int64_t(src.data().size()));
}

void BM_Bgr24ToYuy2_1280x720(benchmark::State& state) { convertTo(state, Zorvid::PixelFormatYUY2); }
void BM_Bgr24ToNv12_1280x720(benchmark::State& state) { convertTo(state, Zorvid::PixelFormatNV12); }

}  // namespace

BENCHMARK(BM_Bgr24ToYuy2_1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bgr24ToNv12_1280x720)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
