// What every logo, title, radio and toolbar routine does with input it cannot draw: nothing.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"

namespace {

using artwork_test::render;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;

using GuardDraw = std::function<void(const Ctx&, QRectF frame, qint64 resizing, const QColor& color)>;

// Adapter that gives routines with different parameter lists one signature, so the tests below can
// loop over them. An adapter leaves out the arguments its routine has no parameter for, and the
// two flags record which ones, because bad input that never reaches a routine cannot stop it
// drawing.
struct GuardRoutine {
  const char* name;
  GuardDraw draw;
  bool resizes;          // false: laid out from the frame, no behaviour to get wrong
  bool coloured = true;  // false: paints in a fixed colour of its own
};

// Shared by the three entries that take text: the window title, the option row and the
// mini-toolbar button.
const QString kGuardTitle = QStringLiteral("Title");

// The table is built on the first call and then shared by the three tests. A new entry is picked
// up by each of them, provided its flags match what its adapter passes on.
const std::vector<GuardRoutine>& guardRoutines() {
  static const std::vector<GuardRoutine> routines{
      {"stacked logo",
       [](const Ctx& c, QRectF f, qint64 r, const QColor&) { StyleKitBrevast::drawLogoLoginCanvasWithFrame(c, f, r); },
       true, false},
      {"one-line logo",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawTQLogoCanvasWithFrame(c, f, r, k);
       },
       true},
      {"window title",
       [](const Ctx& c, QRectF f, qint64, const QColor& k) {
         StyleKitBrevast::drawTQWindowTitleCanvasWithFrame(c, f, k, kGuardTitle, true);
       },
       false},
      {"option row",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         // The one test colour fills all four colour parameters, so an invalid colour reaches them
         // together. The test therefore cannot tell which of the four stopped the drawing.
         StyleKitBrevast::drawTQRadioButtonWithFrame(c, f, r, k, k, k, k, kGuardTitle, true);
       },
       true},
      {"selected circle",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawRadioSelectedCanvasWithFrame(c, f, r, k, k);
       },
       true},
      {"unselected circle",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawRadioInselectedCanvasWithFrame(c, f, r, k);
       },
       true},
      {"information glyph",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawInfoImageCanvasWithFrame(c, f, r, k, k, true);
       },
       true},
      {"command symbol",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawCommandCanvasWithFrame(c, f, r, k);
       },
       true},
      {"option symbol",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawOptionCanvasWithFrame(c, f, r, k);
       },
       true},
      {"close cross",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) { StyleKitBrevast::drawCloseCanvasWithFrame(c, f, r, k); },
       true},
      {"tools icon",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawQuickActionSettingIconCanvasWithFrame(c, f, r, k, k, k, true, false);
       },
       true},
      {"shortcut button",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawShortcutButtonCanvasWithFrame(c, f, r, k, k, k, true);
       },
       true},
      {"about button",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawAboutButtonCanvasWithFrame(c, f, r, k, k, k, true);
       },
       true},
      {"mini-toolbar active, gear",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         // This routine is listed twice, here with its last argument true and below with false, so
         // that both symbols go through the same checks.
         StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(c, f, r, k, k, k, true);
       },
       true},
      {"mini-toolbar active, cross",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(c, f, r, k, k, k, false);
       },
       true},
      {"mini-toolbar button",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawMiniToolbarButtonCanvasWithFrame(c, f, r, k, k, k, k, kGuardTitle, true);
       },
       true},
      {"quick-action mark",
       [](const Ctx& c, QRectF f, qint64 r, const QColor& k) {
         StyleKitBrevast::drawQuickActionPositionCanvasWithFrame(c, f, r, k, k);
       },
       true},
  };
  return routines;
}

constexpr qreal kGuardNaN = std::numeric_limits<qreal>::quiet_NaN();
constexpr qreal kGuardInf = std::numeric_limits<qreal>::infinity();

// The control for the next test: a routine that never painted would pass every blankness check
// there, so each one must first leave ink with a good frame, behaviour 0 and black.
TEST(LogoAndToolbarRoutines, DrawWithAUsableFrameAndColour) {
  for (const GuardRoutine& routine : guardRoutines()) {
    EXPECT_FALSE(render({100, 60},
                        [&](const Ctx& ctx) {
                          routine.draw(ctx, {0, 0, 100, 60}, 0, Qt::black);
                        })
                     .blank())
        << routine.name;
  }
}

TEST(LogoAndToolbarRoutines, DrawNothingForFramesBehavioursOrColoursTheyCannotUse) {
  // Each case spoils one input and keeps the others usable, so a failure points at that input. The
  // two flags limit a case to the routines whose adapter passes the spoiled value on.
  struct GuardCase {
    const char* what;
    QRectF frame;
    qint64 resizing;
    QColor color;
    bool onlyResizing;
    bool onlyColoured;
  };
  // Behaviours 4 and -1 lie just outside 0 to 3 on either side. The frame cases carry neither flag
  // and so run for every routine.
  const std::vector<GuardCase> cases{
      {"NaN x", {kGuardNaN, 0, 100, 60}, 0, Qt::black, false, false},
      {"NaN height", {0, 0, 100, kGuardNaN}, 0, Qt::black, false, false},
      {"infinite width", {0, 0, kGuardInf, 60}, 0, Qt::black, false, false},
      {"behaviour 4", {0, 0, 100, 60}, 4, Qt::black, true, false},
      {"behaviour -1", {0, 0, 100, 60}, -1, Qt::black, true, false},
      {"invalid colour", {0, 0, 100, 60}, 0, QColor(), false, true},
  };
  for (const GuardRoutine& routine : guardRoutines()) {
    for (const GuardCase& c : cases) {
      // For example, the window title skips behaviour 4, since its adapter drops the value and it
      // would draw as usual. The stacked logo skips the invalid colour for the same reason.
      if ((c.onlyResizing && !routine.resizes) || (c.onlyColoured && !routine.coloured)) {
        continue;
      }
      EXPECT_TRUE(render({100, 60}, [&](const Ctx& ctx) { routine.draw(ctx, c.frame, c.resizing, c.color); }).blank())
          << routine.name << ": " << c.what;
    }
  }
}

TEST(LogoAndToolbarRoutines, DrawNothingWithoutAPainter) {
  QPainter inactive;  // never begun
  for (const GuardRoutine& routine : guardRoutines()) {
    // Two ways of having nothing to draw on: a default context, and a painter that exists but is
    // not active. A check for a missing painter alone would not cover the second.
    routine.draw(Ctx{}, {0, 0, 100, 60}, 0, Qt::black);
    routine.draw(Ctx{&inactive, false}, {0, 0, 100, 60}, 0, Qt::black);
  }
  // There is no picture to inspect here, so getting this far without a crash is the whole result.
  SUCCEED();
}

}  // namespace
