// Registration of the artwork benchmarks.
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "artwork_bench.h"

namespace artwork_bench {

// Registers timed renderings with the benchmark library, for direct drawing and for image
// factories. The library runs the registered lambda once per thread, so each thread has its own
// target image, while the drawing or factory callable is shared and must bear concurrent calls.
// Both functions ask for a run on one thread and one on the hardware thread count, timed by the
// wall clock.
void registerRoutine(const char* name, QSizeF size, Draw draw, bool flipped) {
  // hardware_concurrency may return 0 when the count is unknown, and a run needs at least one
  // thread.
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark(name, [size, draw = std::move(draw), flipped](benchmark::State& state) {
    constexpr qreal kRatio = 4;
    // Rounding up gives part units their pixels too; 200 x 31 units make 800 x 124 pixels.
    QImage image(static_cast<int>(std::ceil(size.width() * kRatio)), static_cast<int>(std::ceil(size.height() * kRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kRatio);
    for (auto _ : state) {
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
      draw(tessivo::beginDestination(painter, size.height(), flipped));
      painter.end();
      benchmark::DoNotOptimize(image.constBits());
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(threads);
}

void registerImage(const char* name, MakeImage make, qreal ratio) {
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark(name, [make = std::move(make), ratio](benchmark::State& state) {
    for (auto _ : state) {
      // Making the image inside the loop keeps each pass a first render; the factory's own cost is
      // counted with it.
      const QImage picture = make().toImage(ratio);
      benchmark::DoNotOptimize(picture.constBits());
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(threads);
}

}  // namespace artwork_bench
