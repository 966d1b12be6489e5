// The application's theme and view costs: loading the shipped theme (JSON and font lookup), the
// fill-and-crop resize of a 4000x3000 picture to the 960x540 background size, and one paint of a
// 400x20 progress view.
#include <benchmark/benchmark.h>

#include "Helpers/VLFonts.h"
#include "UI/Backgrounds/VLImageUtils.h"
#include "UI/Controls/TQProgressView.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

void BM_ThemeLoad(benchmark::State& state) {
  tessivo::registerBundledFonts();  // once per process in the application too
  const QString path = VLStyleManager::themePath(QStringLiteral("light"));
  for (auto _ : state) {
    VLStyleManager manager(path);
    if (!manager.font(VLTextStyleEnum::bodyMRegular)) state.SkipWithError("the shipped theme did not load");
    benchmark::DoNotOptimize(manager);
  }
}

QImage gradientPicture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), 128);
  }
  return image;
}

void BM_ResizedToFill_4000x3000_to_960x540(benchmark::State& state) {
  const QImage picture = gradientPicture(QSize(4000, 3000));
  for (auto _ : state) {
    auto result = tessivo::resizedToFill(picture, QSize(960, 540));
    benchmark::DoNotOptimize(result);
  }
}

void BM_ProgressViewPaint_400x20(benchmark::State& state) {
  TQProgressView view;
  view.resize(400, 20);
  view.setPercent(0.4251);
  QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
  view.render(&target);  // first paint: theme and glyph caches
  for (auto _ : state) {
    view.render(&target);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ThemeLoad)->Unit(benchmark::kMillisecond);
// Qt scales large pictures on its thread pool: the wall time is what the caller waits.
BENCHMARK(BM_ResizedToFill_4000x3000_to_960x540)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressViewPaint_400x20)->Unit(benchmark::kMillisecond);

}  // namespace
