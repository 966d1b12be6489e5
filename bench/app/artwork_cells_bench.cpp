// The pop-up cell, the menus, the left panel's artwork and the shortcut card; the card also as its
// image at two device pixels a unit, the size a high-resolution screen asks for, shadow included.
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_bench.h"

namespace {

using tessivo::Ctx;
using tessivo::StyleKitBrevast;

const QColor kCellsBenchBlack(20, 20, 24);
const QColor kCellsBenchGrey(102, 102, 110);
const QColor kCellsBenchPlate(246, 246, 248);
const QColor kCellsBenchBlue(36, 92, 220);
const QColor kCellsBenchPaleBlue(167, 190, 241);
const QColor kCellsBenchTint(240, 244, 253);
const QColor kCellsBenchGreen(40, 190, 110);
const QColor kCellsBenchRed(232, 62, 56);
const QColor kCellsBenchBorder(226, 226, 230);
const QColor kCellsBenchWhite(Qt::white);

const artwork_bench::Routine gCellsBenchPopUpClosed("PopUpButtonCell200x31/closed", {200, 31}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, {0, 0, 200, 31}, kCellsBenchBlack, kCellsBenchGrey,
                                                kCellsBenchPlate, kCellsBenchBlue, QStringLiteral("1280 x 720, 30 fps"),
                                                false, 0);
});
const artwork_bench::Routine gCellsBenchPopUpChosen("PopUpButtonCell200x31/chosen", {200, 31}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, {0, 0, 200, 31}, kCellsBenchBlack, kCellsBenchGrey,
                                                kCellsBenchPlate, kCellsBenchBlue, QStringLiteral("1280 x 720, 30 fps"),
                                                false, 2);
});
const artwork_bench::Routine gCellsBenchMenuItem("MenuItem", {147, 42}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMenuItemWithFrame(ctx, {0, 0, 147, 42}, 0, kCellsBenchRed, kCellsBenchWhite,
                                         QStringLiteral("Log out"));
});
const artwork_bench::Routine gCellsBenchMainTile("MainMenuTile", {152, 56}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainWithFrame(ctx, {0, 0, 152, 56}, 0, kCellsBenchPaleBlue, kCellsBenchBlack, kCellsBenchBlue,
                                     kCellsBenchWhite, kCellsBenchTint, QStringLiteral("Effects"), 2, false);
});
const artwork_bench::Routine gCellsBenchWindowTitle("MainWindowTitle", {152, 37}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainWindowTitleWithFrame(ctx, {0, 0, 152, 37}, 0, kCellsBenchBlue);
});
const artwork_bench::Routine gCellsBenchTitledButton("TitledButton", {242, 48}, [](const Ctx& ctx) {
  StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(ctx, {0, 0, 242, 48}, 0, kCellsBenchGreen, kCellsBenchBorder,
                                                    kCellsBenchWhite, QStringLiteral("Update now"), true);
});
const artwork_bench::Routine gCellsBenchCheckbox("Checkbox", {200, 20}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, {0, 0, 200, 20}, kCellsBenchPaleBlue, kCellsBenchBlack,
                                               kCellsBenchGreen, kCellsBenchBlue, kCellsBenchWhite,
                                               QStringLiteral("Remember me"), false, true);
});
const artwork_bench::Routine gCellsBenchLeftIcons("LeftPanelIcons", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawQuickStartCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, kCellsBenchGreen, kCellsBenchGrey, true);
  StyleKitBrevast::drawInfoCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, kCellsBenchGreen, kCellsBenchGrey, false);
  StyleKitBrevast::drawPictureCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, kCellsBenchGreen, kCellsBenchGrey, false);
});
const artwork_bench::Routine gCellsBenchShortcutList("ShortcutList", {866, 644}, [](const Ctx& ctx) {
  StyleKitBrevast::drawShortcutListCanvasWithFrame(ctx, {0, 0, 866, 644}, 0, kCellsBenchBlack, kCellsBenchBlue,
                                                   kCellsBenchWhite, true);
});

// The card's image rendered whole at device pixel ratio 2, as a window on a high-resolution
// screen takes it.
void cellsBenchShortcutImageDpr2(benchmark::State& state) {
  const tessivo::LazyImage image =
      StyleKitBrevast::imageOfShortcutListCanvasWithBlack100(kCellsBenchBlack, kCellsBenchBlue, kCellsBenchWhite, true);
  for (auto _ : state) {
    const QImage picture = image.toImage(2);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

const bool gCellsBenchShortcutImageRegistered = [] {
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("ShortcutListImage/dpr2", cellsBenchShortcutImageDpr2)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Threads(1)
      ->Threads(threads);
  return true;
}();

}  // namespace
