// Costs of the animated controls and menu cells: one paint of a left-menu cell (284x70) and of a
// labelled slider (200x40), and one tick of a layer running 100 animations with their
// presentation values read, as a frame of the layer driver does.
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <benchmark/benchmark.h>

#include <limits>

#include "UI/Base/QCMethod.h"
#include "UI/Base/VLAnimation.h"
#include "UI/Controls/TQSliderView.h"
#include "UI/Controls/VLTableCellView.h"

namespace {

// Binding, selection and the first paint all happen before the loop, so the timed part is only the
// repeated paint of an already selected cell.
void BM_LeftMenuCellPaint_284x70(benchmark::State& state) {
  TQMainLeftTableCellView cell;
  cell.resize(284, 70);
  cell.model = std::make_shared<TQItemTypeViewModel>(TQItemType::quickStart);
  cell.bindModel();
  cell.model->selected().accept(true);
  QImage target(cell.size(), QImage::Format_ARGB32_Premultiplied);
  cell.render(&target);  // first paint: theme, texts and glyph caches
  for (auto _ : state) {
    cell.render(&target);
    // Makes the compiler treat the pixels written to the target as observed, so the paint's writes
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
}

// Gives the slider fixed answers: five titles for the range 0 to 100, one per 25, and a value of
// 50, level with the middle title.
class AnimatedBenchSliderSource : public TQSliderViewDataSource {
 public:
  std::vector<double> rangeOf(TQSliderView&) override { return {0, 100}; }
  QStringList rangeTitleOf(TQSliderView&) override {
    return {QStringLiteral("0"), QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("75"), QStringLiteral("100")};
  }
  double rangeSlideValueFor(TQSliderView&) override { return 50; }
  bool isUseTickMarkOf(TQSliderView&) override { return true; }
  bool isEnableOf(TQSliderView&) override { return true; }
};

void BM_SliderViewPaint_200x40(benchmark::State& state) {
  // Declared before the view and so destroyed after it: the source outlives every paint.
  auto source = std::make_shared<AnimatedBenchSliderSource>();
  TQSliderView view;
  view.resize(200, 40);
  view.dataSource = source;
  view.reloadData();
  QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
  view.render(&target);
  for (auto _ : state) {
    view.render(&target);
    benchmark::ClobberMemory();
  }
}

void BM_LayerTick_100Animations(benchmark::State& state) {
  tessivo::anim::Layer layer;
  for (int i = 0; i < 100; ++i) {
    // Ten key paths shared by 100 animations: "p3" gets i = 3, 13, ... 93, while the keys "a0" to
    // "a99" stay distinct.
    const QString keyPath = QStringLiteral("p%1").arg(i % 10);
    auto frames = tessivo::anim::KeyframeAnimation::make(keyPath);
    frames->values = {QColor(Qt::white), QColor(Qt::green)};
    frames->keyTimes = {0, 1};
    // Durations run from 0.3 s (i = 0) to 1.29 s (i = 99), so the animations sharing a path drift
    // out of step.
    frames->duration = 0.3 + i * 0.01;
    frames->repeatCount = std::numeric_limits<float>::infinity();
    layer.addAnimation(tessivo::QCMethod::group({frames}, tessivo::anim::FillMode::forwards, false, 0),
                       QStringLiteral("a%1").arg(i));
  }
  // Built once outside the loop, so that making the string is not timed.
  const QString shown = QStringLiteral("p3");
  for (auto _ : state) {
    layer.tick();
    benchmark::DoNotOptimize(layer.presentationValue(shown));
  }
}

BENCHMARK(BM_LeftMenuCellPaint_284x70)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderViewPaint_200x40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerTick_100Animations)->Unit(benchmark::kMicrosecond);

}  // namespace
