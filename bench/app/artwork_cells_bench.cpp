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
#include "style_colors.h"

namespace {

namespace style = artwork_test::style;

using tessivo::Ctx;
using tessivo::StyleKitBrevast;


// Registers direct drawings of cells, menu parts, icons and the shortcut card, then the card's
// image by a separate route. The Routine constants register themselves during static
// initialisation; their lambdas run later, inside the loop of registerRoutine. Each frame starts
// at the origin and repeats the size given for the target, so the two must be changed together.
// The image benchmark registers its own function, because it keeps one image through the loop.
const artwork_bench::Routine gCellsBenchPopUpClosed("PopUpButtonCell200x31/closed", {200, 31}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, {0, 0, 200, 31}, style::black100, style::black60,
                                                style::black3, style::mainBlue100, QStringLiteral("1280 x 720, 30 fps"),
                                                false, 0);
});
// Differs from the closed case only in the last argument, 2 in place of 0, so the two figures can
// be set side by side.
const artwork_bench::Routine gCellsBenchPopUpChosen("PopUpButtonCell200x31/chosen", {200, 31}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, {0, 0, 200, 31}, style::black100, style::black60,
                                                style::black3, style::mainBlue100, QStringLiteral("1280 x 720, 30 fps"),
                                                false, 2);
});
const artwork_bench::Routine gCellsBenchMenuItem("MenuItem", {147, 42}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMenuItemWithFrame(ctx, {0, 0, 147, 42}, 0, style::mainRed, style::white100,
                                         QStringLiteral("Log out"));
});
const artwork_bench::Routine gCellsBenchMainTile("MainMenuTile", {152, 56}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainWithFrame(ctx, {0, 0, 152, 56}, 0, style::mainBlue40, style::black100, style::mainBlue100,
                                     style::white100, style::mainBlue6, QStringLiteral("Effects"), 2, false);
});
const artwork_bench::Routine gCellsBenchWindowTitle("MainWindowTitle", {152, 37}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainWindowTitleWithFrame(ctx, {0, 0, 152, 37}, 0, style::mainBlue100);
});
const artwork_bench::Routine gCellsBenchTitledButton("TitledButton", {242, 48}, [](const Ctx& ctx) {
  StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(ctx, {0, 0, 242, 48}, 0, style::mainGreen, style::black10,
                                                    style::white100, QStringLiteral("Update now"), true);
});
const artwork_bench::Routine gCellsBenchCheckbox("Checkbox", {200, 20}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, {0, 0, 200, 20}, style::mainBlue40, style::black100,
                                               style::mainGreen, style::mainBlue100, style::white100,
                                               QStringLiteral("Remember me"), false, true);
});
// Three icons go over one another in the same 24 x 24 square, so the figure is the sum of three
// drawings, the first with its flag true and the others with it false.
const artwork_bench::Routine gCellsBenchLeftIcons("LeftPanelIcons", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawQuickStartCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::black60, true);
  StyleKitBrevast::drawInfoCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::black60, false);
  StyleKitBrevast::drawPictureCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::black60, false);
});
// The largest target here: 3464 x 2576 pixels at four a unit, about 35.7 MB for each thread.
// Clearing it happens inside the timed loop and counts in the figure.
const artwork_bench::Routine gCellsBenchShortcutList("ShortcutList", {866, 644}, [](const Ctx& ctx) {
  StyleKitBrevast::drawShortcutListCanvasWithFrame(ctx, {0, 0, 866, 644}, 0, style::black100, style::mainBlue100,
                                                   style::white100, true);
});

// The card's image rendered whole at device pixel ratio 2, as a window on a high-resolution
// screen takes it.
void cellsBenchShortcutImageDpr2(benchmark::State& state) {
  // Made once per thread and run, ahead of the loop, so the passes time toImage on the same
  // object; registerImage would make a new image in each pass.
  const tessivo::LazyImage image =
      StyleKitBrevast::imageOfShortcutListCanvasWithBlack100(style::black100, style::mainBlue100, style::white100, true);
  for (auto _ : state) {
    const QImage picture = image.toImage(2);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// The constant exists so that its initialiser runs: the lambda registers the benchmark before main
// starts, and the value returned serves only to initialise the bool.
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
