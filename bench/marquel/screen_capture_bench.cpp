// Screen capture cost: one ReadBuffer of a 1920x1080 screen into a 1280x720 frame (grab copy,
// letterbox, 32-to-24, pointer), and the same from the X server when a display is at hand.
#include <benchmark/benchmark.h>

#include <vector>

#include "CursorImage.h"
#include "ScreenCaptureMac.h"

using namespace qdImglib;

namespace {

// Hands out a prepared 1920x1080 screen, copied as a grab copies the server's image.
class StillScreen : public ScreenGrabber {
public:
  StillScreen() : pixels_(1920 * 1080 * 4) {
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = uint8_t(i * 7);
  }
  bool grab(ScreenShot& shot) override {
    shot.width = 1920;
    shot.height = 1080;
    shot.pixels = pixels_;
    shot.cursorX = 960;
    shot.cursorY = 540;
    return true;
  }
  bool good() const override { return true; }

private:
  std::vector<uint8_t> pixels_;
};

void readBuffers(benchmark::State& state, std::unique_ptr<ScreenGrabber> grabber) {
  if (!grabber) {
    state.SkipWithError("no X display (set DISPLAY or run through xvfb-run)");
    return;
  }
  CScreenCaptureMac c(nullptr, 0, std::move(grabber));
  c.setCaptureDimentions(1280, 720, true);
  c.SetCursorImage(std::make_unique<CursorImage>(CursorImage::BuiltInPixels(), 32, 32, 3));
  std::vector<uint8_t> frame(1280 * 3 * 720);
  int64_t ts = 0, idx = 0;
  for (auto _ : state) {
    if (!c.ReadBuffer(frame.data(), unsigned(frame.size()), &ts, &idx)) {
      state.SkipWithError("ReadBuffer failed");
      return;
    }
    benchmark::DoNotOptimize(frame.data());
  }
}

void BM_ReadBuffer1080pTo720p(benchmark::State& state) { readBuffers(state, std::make_unique<StillScreen>()); }
BENCHMARK(BM_ReadBuffer1080pTo720p)->Unit(benchmark::kMillisecond);

// The X server's own screen (its size is the server's: 1920x1080 under xvfb-run -s "-screen 0 1920x1080x24").
void BM_ReadBufferX11To720p(benchmark::State& state) { readBuffers(state, CreateX11ScreenGrabber(0)); }
BENCHMARK(BM_ReadBufferX11To720p)->Unit(benchmark::kMillisecond);

}  // namespace
