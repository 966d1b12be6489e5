// The camera-issue icon, the alert button, the round action buttons and the tick.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <gtest/gtest.h>

#include <cmath>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "style_colors.h"

namespace {

using artwork_test::colorNear;
using artwork_test::kProbeScale;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// --- Camera-issue icon ------------------------------------------------------------------------

Rendered cameraIssueIcon(QSizeF size, const QColor& badge) {
  // The frame fills the canvas from the origin, so probe positions are the icon's own coordinates.
  // A transparent badge leaves only the camera and the slash as ink.
  return render(size, [&](const Ctx& ctx) {
    StyleKitBrevast::drawCameraIssueIconWithFrame(ctx, QRectF(QPointF(0, 0), size), 0, style::mainRed, badge);
  });
}

// The coverage, in device pixels, of the one pixel row at natural height y between x0 and x1.
qreal rowCoverage(const Rendered& out, qreal y, qreal x0, qreal x1) {
  // Natural heights count upwards and image rows downwards, hence the subtraction: y 20 in an icon
  // 40 high is the row 20 * kProbeScale from the top.
  const int row = static_cast<int>(std::floor((out.size.height() - y) * kProbeScale));
  qreal sum = 0;
  // The range widens to whole pixels, and each pixel adds its alpha, so a half-covered edge pixel
  // counts 0.5. The sum is thus a width that antialiasing does not round. Other ink between x0 and
  // x1 would be counted too, so the window must hold one shape only.
  for (int x = static_cast<int>(std::floor(x0 * kProbeScale)); x < static_cast<int>(std::ceil(x1 * kProbeScale)); ++x) {
    sum += out.image.pixelColor(x, row).alphaF();
  }
  return sum;
}

TEST(CameraIssueIcon, ARedCameraCrossedOutOnALightRedBadge) {
  const Rendered out = cameraIssueIcon({48, 40}, style::mainRedLight);
  out.save(QStringLiteral("camera-issue-icon"));
  struct Probe {
    const char* what;
    QPointF at;
    QColor want;
  };
  for (const Probe& p : {Probe{"badge", {3, 20}, style::mainRedLight},
                         Probe{"left edge", {13.6, 20}, style::mainRed},
                         Probe{"top edge", {20, 26.6}, style::mainRed},
                         Probe{"bottom edge", {26, 13.4}, style::mainRed},
                         Probe{"lens, outer edge", {34.4, 18}, style::mainRed},
                         Probe{"slash", {24.46, 20}, style::mainRed},
                         Probe{"inside the body", {19, 22}, style::mainRedLight},
                         Probe{"inside the lens", {32.6, 21}, style::mainRedLight},
                         // 2.2 either side of the slash's centre line, in the gap it cuts.
                         Probe{"gap above the slash", {23.03, 21.67}, style::mainRedLight},
                         Probe{"gap below the slash", {25.89, 18.33}, style::mainRedLight},
                         Probe{"gap at the top edge", {29.5, 26.6}, style::mainRedLight},
                         Probe{"gap at the bottom edge", {18.5, 13.4}, style::mainRedLight}}) {
    EXPECT_TRUE(colorNear(out.at(p.at.x(), p.at.y()), p.want)) << p.what;
  }
  // The corner circle's centre is (8, 8), about 10.6 from this point and so beyond the radius.
  EXPECT_FALSE(out.painted(0.5, 0.5));  // radius 8
}

// With no badge, the ink's bounding box is that of the camera and slash together. The slash's ends
// set the right, lower and upper bounds: 35 + 0.9, 10.64 - 0.9 and 29 + 0.9.
TEST(CameraIssueIcon, CameraAndSlashKeepToTheirBounds) {
  const auto ink = cameraIssueIcon({48, 40}, Qt::transparent).ink();
  ASSERT_TRUE(ink.has_value());
  // The camera from x 12.64; the slash's round ends 0.9 past (13.5, 10.64) and (35, 29).
  EXPECT_NEAR(ink->left(), 12.64, 0.3);
  EXPECT_NEAR(ink->right(), 35.9, 0.3);
  EXPECT_NEAR(ink->y(), 10.64 - 0.9, 0.3);
  EXPECT_NEAR(ink->y() + ink->height(), 29.9, 0.3);
}

// The scale is relative to the 48 by 40 icon and must agree with the size, since the test
// multiplies its probe positions and expected widths by it.
struct CameraScaleCase {
  QSizeF size;
  qreal scale;
};

class CameraIssueIconScale : public testing::TestWithParam<CameraScaleCase> {};

// Across a horizontal row the slash, 1.8 wide at 40.5 degrees, covers 2.77 units; the camera's left
// edge covers its band of 1.9 and the hairline adds half a device pixel on either side.
TEST_P(CameraIssueIconScale, TheSlashScalesAndTheCameraEdgeStaysOneDevicePixel) {
  const CameraScaleCase& c = GetParam();
  const Rendered out = cameraIssueIcon(c.size, Qt::transparent);
  out.save(QStringLiteral("camera-issue-icon-x%1").arg(c.scale));
  // Half the icon's height, the row where the slash's centre is at x 24.46 before scaling.
  const qreal y = 20 * c.scale;
  // The slash covers 1.8 / sin(40.5°) = 2.772 of the row, from about 23.07 to 25.85, so the window
  // from 21.5 to 27.5 holds it whole.
  EXPECT_NEAR(rowCoverage(out, y, 21.5 * c.scale, 27.5 * c.scale), 2.772 * c.scale * kProbeScale, 0.6) << c.scale;
  // The added 1 is not multiplied by the scale: that is what proves the hairline stays one device
  // pixel. A hairline that grew with the icon would add 2 at double size, outside the tolerance of
  // 0.4.
  EXPECT_NEAR(rowCoverage(out, y, 11 * c.scale, 17 * c.scale), 1.9 * c.scale * kProbeScale + 1, 0.4) << c.scale;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CameraIssueIconScale,
                         testing::Values(CameraScaleCase{{48, 40}, 1}, CameraScaleCase{{96, 80}, 2}),
                         [](const testing::TestParamInfo<CameraScaleCase>& info) {
                           // GoogleTest needs unique names without punctuation. The cast gives
                           // "Times2" where the plain number would bring a decimal point, but
                           // scales of 1 and 1.5 would both become "Times1".
                           return "Times" + std::to_string(static_cast<int>(info.param.scale));
                         });

// --- Alert button -----------------------------------------------------------------------------

Rendered alertButton(const QRectF& frame, const QColor& black3, const QColor& mainBlue100, const QColor& white100,
                     const QString& title, bool highlight, QSizeF size = {120, 60}) {
  // The default canvas is larger than the frames drawn on it, so paint that strays outside the
  // frame shows up. Passing a transparent colour for the body isolates the title.
  return render(size, [&](const Ctx& ctx) {
    StyleKitBrevast::drawAlertButtonWithFrame(ctx, frame, black3, mainBlue100, white100, title, highlight);
  });
}

// The body is probed at mid-height, 2 units inside each end of a frame spanning x 10 to 110, clear
// of the centred title.
TEST(AlertButton, BodyAndTitleColoursFollowHighlight) {
  const QRectF frame(10, 20, 100, 32);
  for (const bool highlight : {false, true}) {
    const QColor body = highlight ? style::mainBlue100 : style::black3;
    const QColor title = highlight ? style::white100 : style::mainBlue100;
    const Rendered out = alertButton(frame, style::black3, style::mainBlue100, style::white100,
                                     QStringLiteral("Try again"), highlight);
    out.save(QStringLiteral("alert-button-%1").arg(highlight ? "highlight" : "plain"));
    EXPECT_TRUE(colorNear(out.at(12, 36), body)) << highlight;
    EXPECT_TRUE(colorNear(out.at(108, 36), body)) << highlight;
    EXPECT_FALSE(out.painted(10.5, 20.5)) << highlight;  // radius 8
    EXPECT_FALSE(out.painted(9.5, 36)) << highlight;      // the body is the frame
    // The title's strongest pixels are in the title colour.
    bool titleSeen = false;
    // Antialiased glyph edges blend title and body colours, so one pixel close to the pure title
    // colour is enough. The scan covers the whole image and stops at the first match.
    for (int y = 0; y < out.image.height() && !titleSeen; ++y) {
      for (int x = 0; x < out.image.width() && !titleSeen; ++x) {
        titleSeen = colorNear(out.image.pixelColor(x, y), title, 3);
      }
    }
    EXPECT_TRUE(titleSeen) << highlight;
  }
}

// The title is the layer's text block on the frame: centred, measured in the frame's width, moved up
// 1.5 and clipped to the frame, whatever its length.
TEST(AlertButton, TheTitleIsCentredOnTheFrameMovedUpAndClippedToIt) {
  const QRectF frame(10, 20, 100, 32);
  const tessivo::ArtworkFont font = tessivo::fontNamed(QStringLiteral("NunitoSans-Bold"), 12.5);
  for (const QString& title :
       {QStringLiteral("Retry"), QStringLiteral("A title far too long for the alert's button wraps onto lines "
                                                "that the button's frame cuts off above and below")}) {
    const Rendered got = alertButton(frame, Qt::transparent, style::mainBlue100, style::white100, title, false);
    // The expected picture comes from the text routine itself, called with the same frame, font
    // and 1.5 shift, so the two images must agree pixel for pixel.
    const Rendered want = render({120, 60}, [&](const Ctx& ctx) {
      tessivo::drawTextBlock(ctx, frame, tessivo::TextAlign::center, font, style::mainBlue100, title, 1.5);
    });
    EXPECT_EQ(got.image, want.image) << title.toStdString();
    const auto ink = got.ink();
    ASSERT_TRUE(ink.has_value());
    // The image comparison cannot notice an error in the shared text routine; these checks on the
    // ink's bounds do not depend on it.
    EXPECT_TRUE(frame.adjusted(-0.3, -0.3, 0.3, 0.3).contains(*ink)) << title.toStdString();
    EXPECT_NEAR(ink->center().x(), frame.center().x(), 3) << title.toStdString();
  }
  // Rendered for the saved picture alone; no expectation reads it.
  const Rendered longTitle = alertButton(frame, Qt::transparent, style::mainBlue100, style::white100,
                                         QStringLiteral("Wrapped over many lines many lines many lines many lines "
                                                        "many lines many lines many lines"),
                                         false);
  longTitle.save(QStringLiteral("alert-button-long-title"));
}

// Two corners of radius 8 need a height of 16, so in a height of 10 the radius becomes 5. The
// point (1, 1) is then about 5.66 from the end's centre at (5, 5), just outside, and (99, 9)
// mirrors it.
TEST(AlertButton, ALowFrameRoundsItsEndsByHalfItsHeight) {
  const Rendered out = alertButton({0, 0, 100, 10}, style::black3, style::mainBlue100, style::white100, QString(),
                                   false, {100, 10});
  EXPECT_TRUE(colorNear(out.at(0.3, 5), style::black3));   // the end's middle
  EXPECT_FALSE(out.painted(1, 1));
  EXPECT_FALSE(out.painted(99, 9));
  EXPECT_TRUE(colorNear(out.at(50, 0.2), style::black3));  // the straight edge between the ends
}

TEST(AlertButton, AnEmptyTitleDrawsTheBodyAlone) {
  const QRectF frame(10, 20, 100, 32);
  const Rendered out = alertButton(frame, style::black3, style::mainBlue100, style::white100, QString(), true);
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // The ink must equal the frame exactly, so neither a stray glyph nor a border may reach past the
  // body.
  EXPECT_EQ(*ink, frame);
  // The frame's centre, where a title would be drawn; highlighted, the body is blue.
  EXPECT_TRUE(colorNear(out.at(60, 36), style::mainBlue100));
}

// --- Round action buttons ---------------------------------------------------------------------

struct ActionButtonProbe {
  // In the button's 24 by 24 frame, with y counted upwards.
  QPointF at;
  bool glyph;  // white100, else the disc's colour
};

struct ActionButtonCase {
  // Goes into both the saved picture's name and the test's name, so it must be unique and made of
  // letters, digits or underscores.
  const char* name;
  // A plain function pointer, so a button can join the table only if its drawing function has this
  // very signature. The test passes the disc's colour first, then the glyph's.
  void (*draw)(const Ctx&, QRectF, qint64, const QColor&, const QColor&);
  QColor disc;
  std::vector<ActionButtonProbe> probes;
};

class ActionButton : public testing::TestWithParam<ActionButtonCase> {};

TEST_P(ActionButton, DrawsItsWhiteGlyphOnItsDisc) {
  const ActionButtonCase& c = GetParam();
  const Rendered out = render({24, 24}, [&](const Ctx& ctx) { c.draw(ctx, {0, 0, 24, 24}, 0, c.disc, style::white100); });
  out.save(QStringLiteral("action-button-%1").arg(QLatin1String(c.name)));
  // The disc's radius is 12: this point is 11 from the centre, while (1.5, 1.5) is about 14.8
  // away.
  EXPECT_TRUE(colorNear(out.at(12, 1), c.disc)) << c.name;
  EXPECT_FALSE(out.painted(1.5, 1.5)) << c.name;  // outside the disc
  for (const ActionButtonProbe& p : c.probes) {
    // Where no glyph is expected, the disc's colour must show, so a hole punched through to the
    // canvas fails as well.
    EXPECT_TRUE(colorNear(out.at(p.at.x(), p.at.y()), p.glyph ? style::white100 : c.disc))
        << c.name << " at " << p.at.x() << "," << p.at.y();
  }
}

// Each table mixes points on the glyph with points just off it, so a glyph that is too large fails
// like one that is missing. For "reset", (7.8, 7.8) is 0.28 past the arm's end at (8, 8), inside
// the round cap of 0.5, while (7.2, 7.2) is 1.13 past it.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ActionButton,
    testing::Values(
        ActionButtonCase{"preset",
                         &StyleKitBrevast::drawPresetMenuButtonWithFrame,
                         style::mainGreen,
                         {{{5.5, 12}, true}, {{12, 12}, true}, {{18.5, 12}, true}, {{8.25, 12}, false},
                          {{12, 14}, false}}},
        ActionButtonCase{"save",
                         &StyleKitBrevast::drawSaveButtonWithFrame,
                         style::mainGreen,
                         // Body, shutter slot and label window (both holes), the cut corner.
                         {{{7, 16}, true}, {{12, 7}, true}, {{13.6, 15}, false}, {{12, 10}, false},
                          {{17.6, 17.6}, false}, {{17, 14}, true}}},
        ActionButtonCase{"reset",
                         &StyleKitBrevast::drawResetButtonWithFrame,
                         style::mainRed,
                         // The crossing, the round caps 0.5 past (8, 8), clear beyond them.
                         {{{12, 12}, true}, {{7.8, 7.8}, true}, {{16.1, 16.1}, true}, {{7.2, 7.2}, false},
                          {{12, 9}, false}}}),
    [](const testing::TestParamInfo<ActionButtonCase>& info) { return std::string(info.param.name); });

// --- Tick -------------------------------------------------------------------------------------

TEST(Tick, StretchedIntoTwentyByTwelveItPassesItsPointsTwiceAsThick) {
  const Rendered out = render({20, 12}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCheckedCanvasWithFrame(ctx, {0, 0, 20, 12}, 2, style::mainBlue100);
  });
  out.save(QStringLiteral("tick-stretched"));
  // The two ends, the corner at (9, 1), and (14, 6), the middle of the long arm from (9, 1) to
  // (19, 11).
  for (const QPointF p : {QPointF(3, 7), QPointF(9, 1), QPointF(19, 11), QPointF(14, 6)}) {
    EXPECT_TRUE(colorNear(out.at(p.x(), p.y()), style::mainBlue100)) << p.x() << "," << p.y();
  }
  // Width 2 and round ends: 0.8 off the long arm is inside, 1.3 off is not; nothing is filled.
  EXPECT_TRUE(out.painted(14 + 0.566, 6 - 0.566));
  EXPECT_FALSE(out.painted(14 + 0.92, 6 - 0.92));
  // Between the arms, about 3.5 from either, but inside the triangle of the three points: filling
  // the path instead of stroking it would paint here.
  EXPECT_FALSE(out.painted(9, 6));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // Half the width of 2 is added around the outermost points: 3 - 1, 19 + 1, 1 - 1 and 11 + 1, so
  // the stroke just fills the 20 by 12 frame.
  EXPECT_NEAR(ink->left(), 2, 0.3);
  EXPECT_NEAR(ink->right(), 20, 0.3);
  EXPECT_NEAR(ink->y(), 0, 0.3);
  EXPECT_NEAR(ink->y() + ink->height(), 12, 0.3);
}

}  // namespace
