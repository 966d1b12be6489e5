// The pop-up button's costs: a new button given 20 entries, opened and its list painted once; and
// painting the button's face.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Helpers/VLFonts.h"
#include "UI/Controls/VLPopUpButton.h"
#include "VirtualCamera/VLMediaDeviceModel.h"

namespace {

// Measures the pop-up button in two ways, both fed by this helper: opening the list of a new
// button and painting it, and repainting the face of one button that is set up beforehand. Entry 3
// alone gets the true flag, so one row differs from the rest.
std::vector<std::shared_ptr<VLMediaDeviceModel>> quickStartBenchEntries(int count) {
  std::vector<std::shared_ptr<VLMediaDeviceModel>> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(std::make_shared<VLMediaDeviceModel>("USB Camera " + std::to_string(i), i == 3, std::nullopt));
  return entries;
}

void BM_PopupListOpenToFirstPaint_20Rows(benchmark::State& state) {
  tessivo::registerBundledFonts();
  QWidget host;
  host.resize(400, 300);
  host.show();
  const auto entries = quickStartBenchEntries(20);
  // The height is 20 rows of 42, or 840 pixels; change it together with the entry count above.
  QImage picture(238, 20 * 42, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Made anew each time so that no list from an earlier iteration is reused. Its construction
    // and destruction both count in the figure.
    VLPopUpButton button(&host);
    button.setGeometry(20, 20, 240, 31);
    button.setModels(entries);
    button.click();
    VLPopupListWindow* list = button.popover();
    picture.fill(Qt::transparent);
    list->render(&picture);
    benchmark::DoNotOptimize(picture.constBits());
    list->hide();
  }
}

void BM_PopupButtonFacePaint(benchmark::State& state) {
  tessivo::registerBundledFonts();
  VLPopUpButton button;
  button.resize(240, 31);
  button.setModels(quickStartBenchEntries(20));
  QImage picture(button.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    picture.fill(Qt::transparent);
    button.render(&picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

}  // namespace

BENCHMARK(BM_PopupListOpenToFirstPaint_20Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PopupButtonFacePaint)->Unit(benchmark::kMillisecond);
