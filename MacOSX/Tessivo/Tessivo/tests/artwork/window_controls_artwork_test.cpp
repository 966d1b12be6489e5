// The main panel's tabs and window controls, probed at natural points.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "clip_probe.h"
#include "style_colors.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// These five are not arguments of the drawing calls under test, so they repeat colours held by the
// drawing code and have to change together with them.
const QColor kWindowControlsGreyBlue = QColor::fromRgbF(0.561f, 0.627f, 0.682f, 1);
const QColor kWindowControlsAmber = QColor::fromRgbF(0.965f, 0.757f, 0.31f, 1);
const QColor kWindowControlsAmberRim = QColor::fromRgbF(0.847f, 0.639f, 0.267f, 1);
const QColor kWindowControlsRimRed = QColor::fromRgbF(0.824f, 0.31f, 0.267f, 1);
const QColor kWindowControlsInactiveGrey = QColor::fromRgbF(0.302f, 0.302f, 0.314f, 1);

// --- Sign-in canvas ---------------------------------------------------------------------------

struct LoginGroupCase {
  const char* name;
  QRectF frame;
  // The rectangle the logo is clipped to, in the canvas's upward coordinates.
  QRectF group;
};

class LoginCanvasGroup : public testing::TestWithParam<LoginGroupCase> {};

// The group is 93 by 57. Its x is the frame's x plus (width - 93) / 2 rounded, and its y the
// frame's upper edge less 52 + 57 = 109. A 400 by 300 frame gives 153.5, rounded to 154, and 300 -
// 109 = 191.
TEST_P(LoginCanvasGroup, CentresTheLogoAcrossAndHangsIt52BelowTheTop) {
  const LoginGroupCase& c = GetParam();
  // The clip the drawing sets reveals where it put the group, whatever the logo itself paints.
  // That also allows positions partly off the canvas, such as y = -9, to be checked.
  const auto clips = artwork_test::clipsSetBy({500, 400}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawLoginCanvasWithFrame(ctx, c.frame);
  });
  EXPECT_TRUE(artwork_test::hasClip(clips, c.group)) << c.name;
}

// The halves round away from zero: 103.5 becomes 104, and a frame of no width gives -46.5, which
// becomes -47. In the offset case 20 + 104 = 124 and 10 + 200 - 109 = 101. The descriptions hold
// spaces and punctuation that GoogleTest does not allow in names, so the tests are named by index
// and the description is printed on failure.
INSTANTIATE_TEST_SUITE_P(
    Frames, LoginCanvasGroup,
    testing::Values(LoginGroupCase{"window", {0, 0, 400, 300}, {154, 191, 93, 57}},
                    LoginGroupCase{"exactly as wide as the logo", {0, 0, 93, 200}, {0, 91, 93, 57}},
                    LoginGroupCase{"no width: left of the frame", {0, 0, 0, 200}, {-47, 91, 93, 57}},
                    LoginGroupCase{"300 wide, offset", {20, 10, 300, 200}, {124, 101, 93, 57}},
                    LoginGroupCase{"lower than 109: below the frame", {0, 0, 300, 100}, {104, -9, 93, 57}},
                    // Only x is rounded: the frame's own fractions carry through on both axes.
                    LoginGroupCase{"fractional frame", {0.25, 0.5, 400, 300.25}, {154.25, 191.75, 93, 57}}),
    [](const testing::TestParamInfo<LoginGroupCase>& info) { return std::to_string(info.index); });

TEST(LoginCanvasGroup, PaintsOnlyInsideTheLogoGroup) {
  const Rendered out = render({400, 300}, [](const Ctx& ctx) {
    StyleKitBrevast::drawLoginCanvasWithFrame(ctx, {0, 0, 400, 300});
  });
  out.save(QStringLiteral("login-canvas"));
  // Ink is optional here. The rule under test is that whatever is painted stays inside the group's
  // rectangle, give or take 0.3 for soft edges.
  if (const auto ink = out.ink()) {
    EXPECT_TRUE(QRectF(154, 191, 93, 57).adjusted(-0.3, -0.3, 0.3, 0.3).contains(*ink));
  }
}

TEST(LoginCanvasGroup, ANonFiniteFrameSetsNoGroup) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad value at a time, in the position, the height and the width. Each would spread through
  // the centring arithmetic into the group's rectangle, so the drawing has to stop before it sets
  // any clip.
  for (const QRectF& frame : {QRectF(nan, 0, 400, 300), QRectF(0, 0, 400, nan),
                              QRectF(0, 0, std::numeric_limits<double>::infinity(), 300)}) {
    EXPECT_TRUE(artwork_test::clipsSetBy({400, 300}, [&](const Ctx& ctx) {
                  StyleKitBrevast::drawLoginCanvasWithFrame(ctx, frame);
                }).empty());
  }
}

// --- Left-panel row ---------------------------------------------------------------------------

Rendered leftPanelRow(const QString& title, bool selected) {
  // The canvas and the frame both have the row's natural size, 284 by 70, so a probe's coordinates
  // are the row's own.
  return render({284, 70}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, {0, 0, 284, 70}, 0, style::black3, style::white100,
                                                      style::black80, title, selected);
  });
}

TEST(LeftPanelRow, FillsTheRowByItsStateAndTitlesItInBlack80) {
  for (const bool selected : {false, true}) {
    const Rendered out = leftPanelRow(QStringLiteral("Background"), selected);
    out.save(QStringLiteral("left-panel-row-%1").arg(selected ? "selected" : "plain"));
    // Two points near opposite corners, both clear of the title's box (78, 24, 199, 22), show that
    // the fill covers the row and not just a part of it.
    EXPECT_TRUE(colorNear(out.at(5, 5), selected ? style::white100 : style::black3)) << selected;
    EXPECT_TRUE(colorNear(out.at(280, 66), selected ? style::white100 : style::black3)) << selected;
  }
  // The title alone: the row's colours made clear.
  const Rendered title = render({284, 70}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, {0, 0, 284, 70}, 0, Qt::transparent, Qt::transparent,
                                                      style::black80, QStringLiteral("Background"), false);
  });
  const auto ink = title.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_TRUE(QRectF(78, 24, 199, 22).adjusted(-0.3, -0.3, 0.3, 0.3).contains(*ink));
  // The wider allowance of 2 leaves room for the blank space a font keeps to the left of its first
  // letter.
  EXPECT_NEAR(ink->left(), 78, 2);  // left aligned
}

TEST(LeftPanelRow, ALongTitleWrapsCentredOnItsBoxAndIsCutToIt) {
  // Far wider than the box's 199 units at this size, so it has to wrap, and the box is only 22
  // high, so the outer lines have to be cut.
  const QString title = QStringLiteral("Background replacement with a picture of your own choosing and more words");
  const Rendered out = render({284, 70}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, {0, 0, 284, 70}, 0, Qt::transparent, Qt::transparent,
                                                      style::black80, title, false);
  });
  out.save(QStringLiteral("left-panel-row-long-title"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_TRUE(QRectF(78, 24, 199, 22).adjusted(-0.3, -0.3, 0.3, 0.3).contains(*ink));
  // The layer's text block (wrapped in the box's width, centred on it, moved up 2, clipped to it).
  const Rendered block = render({284, 70}, [&](const Ctx& ctx) {
    // Sets the same title directly with the expected box, font, size and upward shift of 2. The
    // row is drawn unscaled, so the two pictures must agree exactly, and changing any of these
    // values in the row's drawing breaks the equality.
    tessivo::drawTextBlock(ctx, {78, 24, 199, 22}, tessivo::TextAlign::left,
                           tessivo::fontNamed(QStringLiteral("Roboto-Regular"), 18), style::black80, title, 2);
  });
  EXPECT_EQ(out.image, block.image);
}

// --- Tab icons --------------------------------------------------------------------------------

using TabDraw = std::function<void(const Ctx&, const QRectF&, const QColor& mainBlue6, bool highlight, bool selected)>;

struct TabCase {
  const char* name;
  // Gives the differing drawing calls one shape. The plate's colour for the inactive state is an
  // argument, while the remaining colours are fixed inside each lambda.
  TabDraw draw;
  // A point inside the solid part of the glyph, or nothing when the tab has no such probe; the
  // check is then skipped.
  std::optional<QPointF> glyphAt;   // in the glyph colour
  std::optional<QPointF> accentAt;  // mainBlue40 whatever the state
};

class TabIcon : public testing::TestWithParam<TabCase> {};

TEST_P(TabIcon, PlateAndGlyphFollowTheFlagsAndTheAccentsStay) {
  const TabCase& c = GetParam();
  struct State {
    bool highlight;
    bool selected;
  };
  // Every combination of the two flags. Either one alone makes the tab active, and both together
  // look no different from one.
  for (const State s : {State{false, false}, State{true, false}, State{false, true}, State{true, true}}) {
    const bool active = s.highlight || s.selected;
    const Rendered out = render({32, 32}, [&](const Ctx& ctx) {
      c.draw(ctx, {0, 0, 32, 32}, style::mainBlue6, s.highlight, s.selected);
    });
    // The name tells active from clear and not which flag was set, so the three active states
    // share one file name.
    out.save(QStringLiteral("tab-%1-%2").arg(QLatin1String(c.name)).arg(active ? "active" : "clear"));
    const QString where = QStringLiteral("%1 highlight %2 selected %3").arg(c.name).arg(s.highlight).arg(s.selected);
    // At the left edge halfway up, a spot where the plate is not covered by the glyph.
    EXPECT_TRUE(colorNear(out.at(3, 16), active ? style::mainBlue100 : style::mainBlue6)) << where.toStdString();
    // The corner's arc is centred on (8, 8), and this point is about 10.9 from it, well beyond the
    // radius of 8.
    EXPECT_FALSE(out.painted(0.3, 0.3)) << where.toStdString();  // rounded corner, radius 8
    if (c.glyphAt) {
      EXPECT_TRUE(colorNear(out.at(c.glyphAt->x(), c.glyphAt->y()), active ? style::white100 : style::mainBlue100))
          << where.toStdString();
    }
    if (c.accentAt) {
      EXPECT_TRUE(colorNear(out.at(c.accentAt->x(), c.accentAt->y()), style::mainBlue40)) << where.toStdString();
    }
  }
}

// The settings tab has no glyph or accent probe, since its tools do not follow the flags; its own
// test below covers them. The first tab takes no mainBlue40 and so has no accent to check.
INSTANTIATE_TEST_SUITE_P(
    Tabs, TabIcon,
    testing::Values(
        TabCase{"redevur",
                [](const Ctx& ctx, const QRectF& f, const QColor& plate, bool h, bool s) {
                  StyleKitBrevast::drawRedevurWithFrame(ctx, f, 0, style::mainBlue100, style::white100, plate, h, s);
                },
                QPointF(16, 12), std::nullopt},
        TabCase{"effects",
                [](const Ctx& ctx, const QRectF& f, const QColor& plate, bool h, bool s) {
                  StyleKitBrevast::drawEffectsWithFrame(ctx, f, 0, style::mainBlue40, style::mainBlue100,
                                                        style::white100, plate, h, s);
                },
                QPointF(12.75, 12.75), QPointF(12.75, 20.85)},
        TabCase{"settings",
                [](const Ctx& ctx, const QRectF& f, const QColor& plate, bool h, bool s) {
                  StyleKitBrevast::drawSettingsWithFrame(ctx, f, 0, style::mainBlue40, style::mainBlue100,
                                                         style::white100, plate, h, s);
                },
                std::nullopt, std::nullopt},
        TabCase{"record",
                [](const Ctx& ctx, const QRectF& f, const QColor& plate, bool h, bool s) {
                  StyleKitBrevast::drawRecordWithFrame(ctx, f, 0, style::mainBlue40, style::mainBlue100,
                                                       style::white100, plate, h, s);
                },
                QPointF(16, 16), QPointF(25, 16)}),
    [](const testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

// A plain TEST that shares the suite's name but not its fixture; the parameterised cases are
// listed under Tabs/TabIcon.
TEST(TabIcon, EffectsSparklesAreTurnedToStandOnTheirPoints) {
  // Turned by 45 degrees the four-pointed star reaches along the diagonals, not the axes.
  const Rendered out = render({32, 32}, [](const Ctx& ctx) {
    StyleKitBrevast::drawEffectsWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                          style::white100, Qt::transparent, false, false);
  });
  // The diagonal probes lie about 1.7 from each star's centre and must be painted, while those 1.9
  // out along an axis must be clear. A star that was not turned would give the opposite picture.
  for (const QPointF centre : {QPointF(12.75, 20.85), QPointF(22.25, 20.85), QPointF(22.25, 11.35)}) {
    EXPECT_TRUE(colorNear(out.at(centre.x() + 1.2, centre.y() + 1.2), style::mainBlue40));
    EXPECT_TRUE(colorNear(out.at(centre.x() - 1.2, centre.y() - 1.2), style::mainBlue40));
    EXPECT_FALSE(out.painted(centre.x() + 1.9, centre.y()));
    EXPECT_FALSE(out.painted(centre.x(), centre.y() - 1.9));
  }
}

TEST(TabIcon, TheSettingsToolsAreNestedMirroredInTheirGroupAndAlwaysPlain) {
  // Both flags are set, and the tools must still be nested at their natural 16 by 16, practically
  // centred in the 32 by 32 tab.
  const auto clips = artwork_test::clipsSetBy({32, 32}, [](const Ctx& ctx) {
    StyleKitBrevast::drawSettingsWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                           style::white100, style::mainBlue6, true, true);
  });
  EXPECT_TRUE(artwork_test::hasClip(clips, {8.02, 8.02, 16, 16}));
  // With one plate colour for both states, nothing may tell the states apart.
  const auto settings = [](bool highlight, bool selected) {
    return render({32, 32}, [&](const Ctx& ctx) {
      // The active plate's colour is also passed as the inactive one, so the plate cannot differ
      // between states. If the flags were handed on to the nested tools, their wrench would turn
      // white and the pictures would no longer match.
      StyleKitBrevast::drawSettingsWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                             style::white100, style::mainBlue100, highlight, selected);
    }).image;
  };
  const QImage plain = settings(false, false);
  EXPECT_EQ(plain, settings(true, false));
  EXPECT_EQ(plain, settings(false, true));
}

// --- Chevron, cross and the maker's logo ------------------------------------------------------

TEST(SmallGlyphs, ChevronAndCrossStrokeWithRoundEnds) {
  const Rendered chevron = render({12, 12}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAngleRightWithFrame(ctx, {0, 0, 12, 12}, 0);
  });
  chevron.save(QStringLiteral("chevron"));
  // The chevron's tip, where its two strokes meet. The point (6, 6) lies in the open angle behind
  // it and must stay clear.
  EXPECT_TRUE(colorNear(chevron.at(8, 6), kWindowControlsGreyBlue));
  EXPECT_TRUE(chevron.painted(3.8, 1.9));  // round cap past (4, 2)
  EXPECT_FALSE(chevron.painted(6, 6));

  const Rendered cross = render({12, 12}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCloseWithFrame(ctx, {0, 0, 12, 12}, 0, style::black100);
  });
  cross.save(QStringLiteral("cross"));
  EXPECT_TRUE(colorNear(cross.at(6, 6), style::black100));
  // The strokes run between 3 and 9 on both axes, so these points lie just past the four ends and
  // are painted only because the caps are round.
  for (const QPointF end : {QPointF(2.9, 2.9), QPointF(9.1, 9.1), QPointF(2.9, 9.1), QPointF(9.1, 2.9)}) {
    EXPECT_TRUE(cross.painted(end.x(), end.y())) << end.x() << "," << end.y();
  }
  EXPECT_FALSE(cross.painted(6, 8));
}

TEST(SmallGlyphs, StretchedToTwiceTheSizeTheCrossIsTwiceAsThick) {
  // Mode 2 stretches the pen along with the shape. A pen of fixed width would still look right at
  // 12 by 12 and show up only at another size.
  const Rendered out = render({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCloseWithFrame(ctx, {0, 0, 24, 24}, 2, style::black100);
  });
  // 0.8 off the centre line of the stroke from (6, 6) to (18, 18): inside a width of 2, not of 1.
  EXPECT_TRUE(out.painted(8.566, 7.434));
  // This point is 0.92 times the square root of 2, about 1.3, off the same centre line and so
  // outside the half width of 1. With the probe before it, it bounds the thickness from both
  // sides.
  EXPECT_FALSE(out.painted(8.92, 7.08));
}

TEST(SmallGlyphs, TheMakersLogoFadesFromLeftToRight) {
  const Rendered out = render({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawVelmoraLogoWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainBlue100);
  });
  out.save(QStringLiteral("makers-logo"));
  struct FigureProbe {
    qreal middle;
    int alpha;
  };
  // The three figures share one colour and differ in opacity: 0.3 of 255 is about 77, 0.6 is 153,
  // and the last is solid.
  for (const FigureProbe f : {FigureProbe{4, 77}, FigureProbe{12, 153}, FigureProbe{20, 255}}) {
    for (const qreal y : {17.0, 10.0}) {  // head, body
      const QColor got = out.at(f.middle, y);
      EXPECT_NEAR(got.alpha(), f.alpha, 3) << f.middle << "," << y;
      // The alpha is dropped so that the colour is compared on its own. Recovering it from a faint
      // pixel loses some precision, hence the allowance.
      EXPECT_TRUE(colorNear(QColor(got.red(), got.green(), got.blue()), style::mainBlue100, 4)) << f.middle;
    }
  }
  EXPECT_FALSE(out.painted(8, 10));   // between the figures
  // The lower edge slopes down to the right within each figure: at y = 5 it is still clear at x =
  // 4 and already painted at x = 9.5.
  EXPECT_FALSE(out.painted(4, 5));    // under the sloping lower edge
  EXPECT_TRUE(out.painted(9.5, 5));   // just above the lower edge's low end
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 1, 0.3);
  EXPECT_NEAR(ink->right(), 23, 0.3);
  // The smaller y is the visual lower edge, so the logo stands between 4 and 20 in its 24-unit
  // square.
  EXPECT_NEAR(ink->y(), 4, 0.3);
  EXPECT_NEAR(ink->y() + ink->height(), 20, 0.3);
}

// --- Window buttons ---------------------------------------------------------------------------

struct WindowButtonCase {
  bool highlight;
  bool inactive;
  // The symbol's colour when it is shown, otherwise the same as the disc.
  QColor centre;  // at (6, 6)
  // The close button is probed at that point. The minimize button reads this colour at (6, 9)
  // instead, above its minus.
  QColor disc;    // at (2, 6), clear of the symbol
};

std::string windowButtonCaseName(const testing::TestParamInfo<WindowButtonCase>& info) {
  // Combines both flags into names such as HighlightInactive, which are unique over the four
  // states and use letters only, as GoogleTest requires.
  return std::string(info.param.highlight ? "Highlight" : "Plain") + (info.param.inactive ? "Inactive" : "Active");
}

class CloseButton : public testing::TestWithParam<WindowButtonCase> {};

// Inactive wins over highlight: a window button in an inactive window stays plain grey even under
// the pointer. The rim keeps its red in all four states.
TEST_P(CloseButton, ShowsItsCrossOnlyWhenActiveAndHighlighted) {
  const WindowButtonCase& c = GetParam();
  const Rendered out = render({12, 12}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawCloseButtonWithFrame(ctx, {0, 0, 12, 12}, 0, style::black100, style::mainRed, c.highlight,
                                              c.inactive);
  });
  out.save(QStringLiteral("close-button-h%1-i%2").arg(c.highlight).arg(c.inactive));
  EXPECT_TRUE(colorNear(out.at(6, 6), c.centre)) << c.highlight << c.inactive;
  EXPECT_TRUE(colorNear(out.at(2, 6), c.disc)) << c.highlight << c.inactive;
  // The rim is narrow and this point sits close to the outer edge, so the comparison is looser
  // than for the disc.
  EXPECT_TRUE(colorNear(out.at(0.3, 6), kWindowControlsRimRed, 6)) << c.highlight << c.inactive;
  if (c.highlight && !c.inactive) {
    // The 12-unit cross shrunk into the 10-unit group: its ends at 3.5 and 8.5.
    EXPECT_TRUE(colorNear(out.at(3.6, 3.6), style::black100));
    EXPECT_TRUE(colorNear(out.at(2.9, 2.9), style::mainRed));
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, CloseButton,
    testing::Values(WindowButtonCase{false, false, style::mainRed, style::mainRed},
                    WindowButtonCase{true, false, style::black100, style::mainRed},
                    WindowButtonCase{false, true, kWindowControlsInactiveGrey, kWindowControlsInactiveGrey},
                    WindowButtonCase{true, true, kWindowControlsInactiveGrey, kWindowControlsInactiveGrey}),
    windowButtonCaseName);

TEST(CloseButton, NestsTheCrossInTheGroupInsideItsRim) {
  // Drawn at twice the size, the group (1, 1, 10, 10) becomes (2, 2, 20, 20), which shows that the
  // nesting scales with the button.
  const auto clips = artwork_test::clipsSetBy({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCloseButtonWithFrame(ctx, {0, 0, 24, 24}, 2, style::black100, style::mainRed, true, false);
  });
  EXPECT_TRUE(artwork_test::hasClip(clips, {2, 2, 20, 20}));
}

class MinimizeButton : public testing::TestWithParam<WindowButtonCase> {};

// The amber of the disc and its rim is not passed in; only the minus takes its colour from the
// caller. As with the close button, the inactive state suppresses both the symbol and the disc's
// colour, but not the rim's.
TEST_P(MinimizeButton, ShowsItsMinusOnlyWhenActiveAndHighlighted) {
  const WindowButtonCase& c = GetParam();
  const Rendered out = render({12, 12}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawMinimizeButtonWithFrame(ctx, {0, 0, 12, 12}, 0, style::black100, c.highlight, c.inactive);
  });
  out.save(QStringLiteral("minimize-button-h%1-i%2").arg(c.highlight).arg(c.inactive));
  EXPECT_TRUE(colorNear(out.at(6, 6), c.centre)) << c.highlight << c.inactive;
  // Three units above the centre, because the minus runs sideways along y = 6.
  EXPECT_TRUE(colorNear(out.at(6, 9), c.disc)) << c.highlight << c.inactive;
  EXPECT_TRUE(colorNear(out.at(0.3, 6), kWindowControlsAmberRim, 6)) << c.highlight << c.inactive;
  if (c.highlight && !c.inactive) {
    // Flat ends at 2.5 and 9.5.
    EXPECT_TRUE(colorNear(out.at(2.6, 6), style::black100));
    EXPECT_TRUE(colorNear(out.at(2.2, 6), kWindowControlsAmber));
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, MinimizeButton,
    testing::Values(WindowButtonCase{false, false, kWindowControlsAmber, kWindowControlsAmber},
                    WindowButtonCase{true, false, style::black100, kWindowControlsAmber},
                    WindowButtonCase{false, true, kWindowControlsInactiveGrey, kWindowControlsInactiveGrey},
                    WindowButtonCase{true, true, kWindowControlsInactiveGrey, kWindowControlsInactiveGrey}),
    windowButtonCaseName);

// --- Question mark ----------------------------------------------------------------------------

TEST(QuestionMark, HookStemAndDotWithAnOpenCounter) {
  const Rendered out = render({6, 10}, [](const Ctx& ctx) {
    StyleKitBrevast::drawHelpCanvasWithFrame(ctx, {0, 0, 6, 10}, 0, style::black60);
  });
  out.save(QStringLiteral("question-mark"));
  // From the bottom up: the dot, the stem, the two sides of the hook and its top.
  for (const QPointF p : {QPointF(3.2, 1.2), QPointF(3.2, 3.3), QPointF(1.1, 7), QPointF(5.25, 7),
                          QPointF(3.2, 8.8)}) {
    EXPECT_TRUE(colorNear(out.at(p.x(), p.y()), style::black60, 30)) << p.x() << "," << p.y();
  }
  // These have to stay open: the counter inside the hook, the gap between dot and stem, and the
  // space to the left of the stem. If the outline were filled as one solid shape, the first would
  // close.
  for (const QPointF p : {QPointF(3.2, 7), QPointF(3.2, 2.3), QPointF(1.2, 3)}) {
    EXPECT_FALSE(out.painted(p.x(), p.y())) << p.x() << "," << p.y();
  }
}

}  // namespace
