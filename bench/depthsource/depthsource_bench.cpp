// Depth-camera grabbing cost: one update (RGB to BGR, x/y tables, depth) per frame on the scripted
// device, at both supported sizes.
#include <benchmark/benchmark.h>

#include <memory>

#include "DepthSource.h"
#include "FakeOpenNi.h"
#include "frames/LegacyFrame.h"
#include "vmolog.h"

namespace {

// Opens a depth camera on a scripted device and times repeated updates into one reused frame, so
// opening and frame allocation stay outside the measurement. Both open and update report success
// as 0, and any other result ends the run with an error instead of a timing.
void BM_DepthSourceUpdate(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  vmo::logapi::SetSeverityComponent("DepthSource", vmo::logapi::error);
  auto fake = std::make_shared<FakeOpenNi>();
  std::unique_ptr<DepthSource, CameraDestroyer> cam(new DepthSource(std::make_unique<FakeDepthDevice>(fake)));
  if (cam->open("", width, height) != 0) {
    state.SkipWithError("the camera did not open");
    return;
  }
  vmo::frame_sizes_t s;
  // All six sizes are equal, so the frame has the same dimensions as the opened stream.
  s.colorSize = s.depthSize = s.colorProcSize = s.workSize = s.depthProcSize = s.outputSize = {width, height};
  vmo::LegacyFrame frame(s);
  for (auto _ : state) {
    if (cam->update(&frame) != 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("no frame");
      break;
    }
    benchmark::DoNotOptimize(frame.color.ptr());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DepthSourceUpdate)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
