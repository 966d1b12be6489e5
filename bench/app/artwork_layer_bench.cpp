// The drawing layer: a text block and an on-demand image at 300 x 20, device pixel ratio 2.
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <thread>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"

namespace {

// Times two parts of the drawing layer at 300 x 20 units and ratio 2: laying out and painting a
// text block, and rendering an on-demand image. The text benchmark keeps its target and font and
// opens a new painter in each pass. The image benchmark keeps one LazyImage per thread and calls
// toImage on it again and again.
constexpr qreal kArtworkLayerBenchRatio = 2;

void BM_ArtworkTextBlock(benchmark::State& state) {
  // The pixel size is 300 x 20 units times the ratio of 2; change the ratio and this size must
  // follow.
  QImage image(600, 40, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kArtworkLayerBenchRatio);
  const tessivo::ArtworkFont font = tessivo::fontNamed(QStringLiteral("NunitoSans-Regular"), 12);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The height is in units, the 40 pixel rows divided by 2, because the painter already works at
    // the image's ratio.
    const tessivo::Ctx ctx = tessivo::beginDestination(painter, 20, false);
    tessivo::drawTextBlock(ctx, {24, 1, 252, 18}, tessivo::TextAlign::left, font, Qt::black,
                           QStringLiteral("Background blur strength"), 1.5);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_ArtworkLazyImage(benchmark::State& state) {
  // The title shows in the picture; the end texts are laid out below it and clipped away.
  const tessivo::LazyImage image({300, 20}, false, [](const tessivo::Ctx& ctx, const QRectF& destination) {
    tessivo::StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(
        ctx, QRectF(0, 0, destination.width(), 36), Qt::black, Qt::gray, QStringLiteral("Frame rate"),
        QStringLiteral("15 fps"), QStringLiteral("30 fps"));
  });
  for (auto _ : state) {
    const QImage picture = image.toImage(kArtworkLayerBenchRatio);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// Defined above the BENCHMARK lines because they read it during static initialisation, which runs
// from top to bottom within a source file; placed below them, it could still be zero.
const int kArtworkLayerBenchThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_ArtworkTextBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kArtworkLayerBenchThreads);
BENCHMARK(BM_ArtworkLazyImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kArtworkLayerBenchThreads);

}  // namespace
