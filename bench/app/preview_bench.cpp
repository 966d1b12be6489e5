// The previews: one colour-effect pass over a person picture at 960x540 and 1280x720 on one
// worker thread and on all of them, painting the prepared 1280x720 person picture, and a
// 960x540 frame from its arrival at the settings panel's preview to the painted preview.
#pragma push_macro("emit")
#undef emit
#include <tbb/info.h>
#include <tbb/task_arena.h>
#pragma pop_macro("emit")

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <vector>

#include "UI/Preview/TQCameraPreview.h"
#include "UI/Preview/VLRedevurView.h"
#include "zorvid/video_format.h"

namespace {

std::vector<uint8_t> previewBenchPicture(int w, int h) {
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  return bytes;
}

// Args: width, height, threads (0: all).
void BM_RedevurEffectPass(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const int threads = state.range(2) ? int(state.range(2)) : tbb::info::default_concurrency();
  std::vector<uint8_t> bytes = previewBenchPicture(w, h);
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    arena.execute([&] { VLRedevurView::applyEffect(bytes.data(), w, h, qsizetype(w) * 4, VLRedevurView::sepia, false); });
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_RedevurEffectPass)
    ->Args({960, 540, 1})
    ->Args({960, 540, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMillisecond);

void BM_RedevurPaint1280x720(benchmark::State& state) {
  VLRedevurView view;
  view.resize(1280, 720);
  view.setNoUser(false);
  view.reinitBuffers(1280, 720);
  std::vector<uint8_t> bytes = previewBenchPicture(1280, 720);
  view.setRenderWithBuffer({bytes.data(), 1280, 720, 4, 0});
  view.waitForPreparedPictures();
  QImage target(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    target.fill(Qt::transparent);
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_RedevurPaint1280x720)->Unit(benchmark::kMillisecond);

// The listener's copy into the preview's back buffer, then the preview's paint at the panel's
// size (aspect-filled, rounded corners).
void BM_PreviewFrameToPaint960x540(benchmark::State& state) {
  TQCameraPreviewView view;
  view.setCornerRadius(4);
  view.resize(288, 162);
  std::vector<uint8_t> bytes = previewBenchPicture(960, 540);
  const Zorvid::VideoFormat format(Zorvid::PixelFormatBGR24, 960, 540);
  QImage target(288, 162, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.frames()->put(format, bytes.data(), size_t(960) * 540 * 3);
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PreviewFrameToPaint960x540)->Unit(benchmark::kMillisecond);

}  // namespace
