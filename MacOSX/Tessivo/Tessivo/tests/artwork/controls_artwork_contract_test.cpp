// What every window-control, switch and button routine owes its caller: the painter left as found,
// nothing drawn for a frame, behaviour or painter it cannot use, the natural size at a zero frame.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "painter_state.h"
#include "style_colors.h"

namespace {

using artwork_test::render;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// Puts one table of drawing routines through shared checks: the painter comes back unchanged, an
// unusable painter or non-finite frame paints nothing, a resizing value outside 0 to 3 paints
// nothing, and a zero frame matches the natural one. Each row wraps a routine, with its colours
// and flags filled in, in one signature, so the tests loop without knowing the differences. Rows
// with no natural size are skipped by the last two checks. Rows must keep nothing between calls,
// because the tests share the table.
struct ControlsRoutine {
  const char* name;
  std::optional<QSizeF> natural;  // none: laid out against the frame, `resizing` unused
  std::function<void(const Ctx&, const QRectF&, qint64)> draw;
};

const QString kControlsContractTitle = QStringLiteral("Title");

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lambdas capture nothing: title and colours are read when a row is drawn.
const std::vector<ControlsRoutine>& controlsRoutines() {
  namespace s = style;
  using K = StyleKitBrevast;
  // A row's `natural` and its lambda must agree. The login canvas, slider value and alert button
  // rows pass no resizing value on, so they carry std::nullopt; given a size, they would be called
  // with resizing 4 and expected to stay blank, though the routine never saw the 4.
  static const std::vector<ControlsRoutine> routines = {
      {"login canvas", std::nullopt, [](const Ctx& c, const QRectF& f, qint64) { K::drawLoginCanvasWithFrame(c, f); }},
      {"left panel row", QSizeF(284, 70),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawMainLeftPanelCanvasWithFrame(c, f, r, s::black3, s::white100, s::black80, kControlsContractTitle, true);
       }},
      {"redevur tab", QSizeF(32, 32),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawRedevurWithFrame(c, f, r, s::mainBlue100, s::white100, s::mainBlue6, true, false);
       }},
      {"effects tab", QSizeF(32, 32),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawEffectsWithFrame(c, f, r, s::mainBlue40, s::mainBlue100, s::white100, s::mainBlue6, false, true);
       }},
      {"settings tab", QSizeF(32, 32),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawSettingsWithFrame(c, f, r, s::mainBlue40, s::mainBlue100, s::white100, s::mainBlue6, true, true);
       }},
      {"record tab", QSizeF(32, 32),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawRecordWithFrame(c, f, r, s::mainBlue40, s::mainBlue100, s::white100, s::mainBlue6, false, false);
       }},
      {"chevron", QSizeF(12, 12), [](const Ctx& c, const QRectF& f, qint64 r) { K::drawAngleRightWithFrame(c, f, r); }},
      {"cross", QSizeF(12, 12),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawCloseWithFrame(c, f, r, s::black100); }},
      {"maker's logo", QSizeF(24, 24),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawVelmoraLogoWithFrame(c, f, r, s::mainBlue100); }},
      {"minimise button", QSizeF(12, 12),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawMinimizeButtonWithFrame(c, f, r, s::black100, true, false); }},
      {"close button", QSizeF(12, 12),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawCloseButtonWithFrame(c, f, r, s::black100, s::mainRed, true, false);
       }},
      {"question mark", QSizeF(6, 10),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawHelpCanvasWithFrame(c, f, r, s::black60); }},
      {"switch", QSizeF(32, 20),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawOnOffWithFrame(c, f, r, s::mainGreen, s::black10, s::white100, true, 0.5, true);
       }},
      {"slider bar", QSizeF(184, 2),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawSliderBarCanvasWithFrame(c, f, r, s::black3, s::black10, true); }},
      {"slider knob", QSizeF(16, 16),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawSliderKnobCanvasWithFrame(c, f, r, s::mainGreen, s::black10, true);
       }},
      {"slider value", std::nullopt,
       [](const Ctx& c, const QRectF& f, qint64) {
         K::drawSliderValueCanvasWithFrame(c, f, s::mainBlue60, kControlsContractTitle);
       }},
      {"input background", QSizeF(184, 36),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawInputBackgroundCanvasWithFrame(c, f, r, s::black3); }},
      {"alert close button", QSizeF(48, 48),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawAlertCloseButtonWithFrame(c, f, r, s::mainRed, s::white100); }},
      {"camera issue icon", QSizeF(48, 40),
       [](const Ctx& c, const QRectF& f, qint64 r) {
         K::drawCameraIssueIconWithFrame(c, f, r, s::mainRed, s::mainRedLight);
       }},
      {"alert button", std::nullopt,
       [](const Ctx& c, const QRectF& f, qint64) {
         K::drawAlertButtonWithFrame(c, f, s::black3, s::mainBlue100, s::white100, kControlsContractTitle, true);
       }},
      {"preset button", QSizeF(24, 24),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawPresetMenuButtonWithFrame(c, f, r, s::mainGreen, s::white100); }},
      {"save button", QSizeF(24, 24),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawSaveButtonWithFrame(c, f, r, s::mainGreen, s::white100); }},
      {"reset button", QSizeF(24, 24),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawResetButtonWithFrame(c, f, r, s::mainRed, s::white100); }},
      {"tick", QSizeF(10, 6),
       [](const Ctx& c, const QRectF& f, qint64 r) { K::drawCheckedCanvasWithFrame(c, f, r, s::mainBlue100); }},
  };
  return routines;
}

// Clip, opacity, pen and brush are set to values unlike a new painter's, so a routine that resets
// them instead of restoring them is caught: opacity left at 1 would not match 0.75.
TEST(ControlsRoutineContract, EveryRoutineLeavesThePainterAsItFoundIt) {
  for (const ControlsRoutine& routine : controlsRoutines()) {
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const Ctx ctx = tessivo::beginDestination(painter, 120, false);
    painter.setClipRect(QRectF(1, 1, 198, 118));
    painter.setOpacity(0.75);
    painter.setPen(QPen(Qt::magenta, 3));
    painter.setBrush(Qt::cyan);
    const artwork_test::PainterState before = artwork_test::PainterState::of(painter);
    // Resizing 1 fills the frame, so a 12 x 12 glyph is scaled up by 190 / 12, about 15.8.
    routine.draw(ctx, {4, 4, 190, 110}, 1);
    EXPECT_TRUE(artwork_test::PainterState::of(painter) == before) << routine.name;
    // The sign-in canvas paints only through the logo it nests.
    if (std::string_view(routine.name) != "login canvas") {
      // This image has one device pixel a unit, not kProbeScale. That is enough for blank(), which
      // asks only whether some pixel has alpha above 60, not where it lies.
      EXPECT_FALSE((artwork_test::Rendered{image, {200, 120}}.blank())) << routine.name << " drew nothing";
    }
  }
}

TEST(ControlsRoutineContract, NothingIsDrawnWithoutAPainterOrWithABadFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QPainter inactive;
  for (const ControlsRoutine& routine : controlsRoutines()) {
    for (const Ctx& ctx : {Ctx{}, Ctx{&inactive, false}}) {
      // Nothing is asserted here: the check is that the call returns at all without a painter to
      // draw with.
      routine.draw(ctx, {0, 0, 60, 60}, 0);
    }
    // Each frame spoils one of x, y, width and height and leaves the other three usable, so a
    // routine has to look at all four.
    for (const QRectF& frame : {QRectF(nan, 0, 60, 60), QRectF(0, inf, 60, 60), QRectF(0, 0, nan, 60),
                                QRectF(0, 0, 60, -inf)}) {
      EXPECT_TRUE(render({80, 80}, [&](const Ctx& ctx) { routine.draw(ctx, frame, 0); }).blank()) << routine.name;
    }
  }
}

TEST(ControlsRoutineContract, ABehaviourOutsideTheFourDrawsNothing) {
  for (const ControlsRoutine& routine : controlsRoutines()) {
    if (!routine.natural) {
      continue;
    }
    // 4 and -1 lie just outside the valid range. The minimum catches a narrowing cast made before
    // the range check: its low 32 bits are zero, so cut to an int it would pass as 0 and be drawn
    // as a fit.
    for (const qint64 raw : {qint64{4}, qint64{-1}, std::numeric_limits<qint64>::min()}) {
      EXPECT_TRUE(render({80, 80}, [&](const Ctx& ctx) { routine.draw(ctx, {0, 0, 60, 60}, raw); }).blank())
          << routine.name << " " << raw;
    }
  }
}

TEST(ControlsRoutineContract, AZeroFrameDrawsTheNaturalSizeAtTheOrigin) {
  for (const ControlsRoutine& routine : controlsRoutines()) {
    if (!routine.natural) {
      continue;
    }
    const QSizeF natural = *routine.natural;
    // Resizing 1 here and 2 below differ on purpose. At exactly the natural size both scale by 1,
    // so the pictures can match only if the zero frame ignores its resizing value; taken
    // literally, a 0 x 0 frame would scale the canvas to nothing.
    const QImage atZero = render(natural, [&](const Ctx& ctx) { routine.draw(ctx, {0, 0, 0, 0}, 1); }).image;
    const QImage atNatural =
        render(natural, [&](const Ctx& ctx) { routine.draw(ctx, QRectF(QPointF(0, 0), natural), 2); }).image;
    EXPECT_EQ(atZero, atNatural) << routine.name;
  }
}

}  // namespace
