// The logos, titles, option row, key symbols, tools icon and toolbar faces, each at its natural size.
#include <QtGui/QColor>
#include <QtGui/QPainter>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_bench.h"

namespace {

using tessivo::Ctx;
using tessivo::StyleKitBrevast;

// Times single drawing routines of the style kit, pairing a name and a size with a lambda that
// paints into the Ctx it is given. Nothing here calls the Routine objects by name and they are
// local to the file, so their constructors, run during static initialisation, are what must make
// them known to the bench. The four colours stand above the routines because objects in one file
// are initialised in order, so the colours exist before any lambda can read them.
const QColor kLogosBenchBlue(30, 80, 220);
const QColor kLogosBenchLight(235, 240, 252);
const QColor kLogosBenchGreen(0, 160, 60);
const QColor kLogosBenchRed(220, 40, 40);

// The size is written twice, once for the bench and once as the frame in the lambda. Keep the two
// equal: 93 by 57 in both here, so the artwork is drawn at its natural size rather than stretched
// or cut.
const artwork_bench::Routine gLogosBenchStacked("StackedLogo", {93, 57}, [](const Ctx& ctx) {
  StyleKitBrevast::drawLogoLoginCanvasWithFrame(ctx, {0, 0, 93, 57}, 0);
});
const artwork_bench::Routine gLogosBenchOneLine("OneLineLogo", {191, 30}, [](const Ctx& ctx) {
  StyleKitBrevast::drawTQLogoCanvasWithFrame(ctx, {0, 0, 191, 30}, 0, Qt::white);
});
// Unlike the logo routines, this one has no integer after the frame; the colour follows at once.
// The QStringLiteral text is laid down at compile time, so building the string adds no allocation
// to the figure.
const artwork_bench::Routine gLogosBenchWindowTitle("WindowTitle", {300, 40}, [](const Ctx& ctx) {
  StyleKitBrevast::drawTQWindowTitleCanvasWithFrame(ctx, {0, 0, 300, 40}, Qt::white, QStringLiteral("Preferences"),
                                                    true);
});
const artwork_bench::Routine gLogosBenchRadioRow("OptionRow", {300, 20}, [](const Ctx& ctx) {
  StyleKitBrevast::drawTQRadioButtonWithFrame(ctx, {0, 0, 300, 20}, 0, Qt::black, kLogosBenchGreen, kLogosBenchLight,
                                              Qt::gray, QStringLiteral("High quality (1080p)"), true);
});
const artwork_bench::Routine gLogosBenchInfo(
    "InformationGlyph", {20, 20},
    [](const Ctx& ctx) {
      StyleKitBrevast::drawInfoImageCanvasWithFrame(ctx, {0, 0, 20, 20}, 0, kLogosBenchBlue, Qt::white, false);
    },
    true);
// Read this figure against the plain variant below: both paint the same white symbol in a 12 by 12
// cell, so the gap between them is the price of the layer.
const artwork_bench::Routine gLogosBenchCommand("CommandSymbol/layer", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCommandCanvasWithFrame(ctx, {0, 0, 12, 12}, 0, Qt::white);
});
// The same pixels as one plain fill under the cell's clip, without the offscreen layer.
const artwork_bench::Routine gLogosBenchCommandPlain("CommandSymbol/plain", {12, 12}, [](const Ctx& ctx) {
  // The canvas has a name so that it lives until the lambda returns; as an unnamed temporary it
  // would be destroyed at the semicolon, before the clip and the fill.
  const tessivo::Canvas canvas(ctx, {0, 0, 12, 12}, 0, {12, 12});
  // QPainter applies a clip only to what is drawn after it, so this has to come before the fill.
  canvas.painter().setClipRect(QRectF(0, 0, 12, 12));
  tessivo::fillPath(ctx, tessivo::outline::commandSymbol(), Qt::white);
});
const artwork_bench::Routine gLogosBenchOption("OptionSymbol", {16, 16}, [](const Ctx& ctx) {
  StyleKitBrevast::drawOptionCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, Qt::white);
});
const artwork_bench::Routine gLogosBenchClose("CloseCross", {10, 10}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCloseCanvasWithFrame(ctx, {0, 0, 10, 10}, 0, kLogosBenchRed);
});
const artwork_bench::Routine gLogosBenchTools(
    "ToolsIcon", {16, 16},
    [](const Ctx& ctx) {
      StyleKitBrevast::drawQuickActionSettingIconCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, kLogosBenchLight,
                                                                 kLogosBenchBlue, Qt::white, false, false);
    },
    true);
const artwork_bench::Routine gLogosBenchShortcut("ShortcutButton", {56, 40}, [](const Ctx& ctx) {
  StyleKitBrevast::drawShortcutButtonCanvasWithFrame(ctx, {0, 0, 56, 40}, 0, kLogosBenchBlue, Qt::white,
                                                     kLogosBenchLight, false);
});
// Same size, colours and flag as ShortcutButton, so the two figures differ only by what the two
// faces draw.
const artwork_bench::Routine gLogosBenchAbout("AboutButton", {56, 40}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAboutButtonCanvasWithFrame(ctx, {0, 0, 56, 40}, 0, kLogosBenchBlue, Qt::white, kLogosBenchLight,
                                                  false);
});
const artwork_bench::Routine gLogosBenchActiveGear("MiniToolbarActive/gear", {56, 56}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(ctx, {0, 0, 56, 56}, 0, kLogosBenchRed, kLogosBenchBlue,
                                                              Qt::white, true);
});
// Only the last argument differs from the gear case; change the size or colours in both or the
// pair stops being comparable.
const artwork_bench::Routine gLogosBenchActiveCross("MiniToolbarActive/cross", {56, 56}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(ctx, {0, 0, 56, 56}, 0, kLogosBenchRed, kLogosBenchBlue,
                                                              Qt::white, false);
});
const artwork_bench::Routine gLogosBenchToolbarButton("MiniToolbarButton", {81, 56}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMiniToolbarButtonCanvasWithFrame(ctx, {0, 0, 81, 56}, 0, Qt::darkGray, Qt::lightGray, Qt::white,
                                                        kLogosBenchLight, QStringLiteral("Blur"), false);
});
const artwork_bench::Routine gLogosBenchPosition("QuickActionPosition", {22, 17}, [](const Ctx& ctx) {
  StyleKitBrevast::drawQuickActionPositionCanvasWithFrame(ctx, {0, 0, 22, 17}, 0, kLogosBenchBlue, Qt::white);
});

}  // namespace
