// The main menu tile, the main window's title strip, the pop-up button cell and the menu item.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "painter_state.h"
#include "style_colors.h"

namespace {

using artwork_test::anyPixelNear;
using artwork_test::colorNear;
using artwork_test::kProbeScale;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

constexpr qreal kMenusTestNaN = std::numeric_limits<qreal>::quiet_NaN();

// Any alpha above zero counts as paint, so even a faint antialiased edge makes the area not blank.
bool menusBlankIn(const Rendered& out, const QRectF& area) {
  return !out.anyPixelIn(area, [](const QColor& got) { return got.alpha() != 0; });
}

// The chevron's own colour, read from the chevron drawn alone.
QColor menusChevronColour() {
  // Point (6, 4) lies on the chevron's line at its natural 12 by 12 size. Tests compare against
  // this reading, so they hold no copy of the colour that would need to be kept in step.
  return render({12, 12}, [](const Ctx& ctx) { StyleKitBrevast::drawAngleRightWithFrame(ctx, {0, 0, 12, 12}, 0); })
      .at(6, 4);
}

// --- Menu tile ------------------------------------------------------------------------------

Rendered menuTile(qreal iconType, bool selected, const QString& title = QStringLiteral("Redevur")) {
  // The canvas and the frame are both 152 by 56, so probe positions in the tests are plain tile
  // units with no scaling.
  return render({152, 56}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawMainWithFrame(ctx, {0, 0, 152, 56}, 0, style::mainBlue40, style::black100, style::mainBlue100,
                                       style::white100, style::mainBlue6, title, iconType, selected);
  });
}

// Both states are drawn with icon type 1, so the selection is the one difference between the two
// pictures and must not change the icon.
TEST(MenuTile, ArrowOrCloseMarkBySelection) {
  const QColor chevron = menusChevronColour();
  const Rendered plain = menuTile(1, false);
  const Rendered selected = menuTile(1, true);
  plain.save(QStringLiteral("menu-tile"));
  selected.save(QStringLiteral("menu-tile-selected"));
  // The tab icon clear of its own states: its plate and its ring.
  for (const Rendered* out : {&plain, &selected}) {
    // The icon group is (16, 12, 32, 32). This probe is 3 units in from its left edge at
    // mid-height, and the next one is at its exact centre, (32, 28).
    EXPECT_TRUE(colorNear(out->at(19, 28), style::mainBlue6));
    EXPECT_TRUE(colorNear(out->at(32, 28), style::mainBlue100));
  }
  EXPECT_TRUE(colorNear(plain.at(134, 28), chevron));
  // The close mark's box is (126, 22, 12, 12), so its strokes cross at (132, 28). Two units to the
  // right, where the arrow was probed, the selected tile must be clear, which shows that the mark
  // replaces the arrow.
  EXPECT_TRUE(colorNear(selected.at(132, 28), style::black100));
  EXPECT_FALSE(selected.painted(134, 28));
  // No background anywhere.
  EXPECT_FALSE(plain.painted(2, 2));
  EXPECT_FALSE(plain.painted(150, 54));
}

// The icon type is a real number but is matched exactly: 2.5 is not rounded to a neighbour, and 0,
// 5, -1 and NaN select no icon either.
TEST(MenuTile, IconOnlyForTheFourExactValues) {
  const QRectF iconGroup(16, 12, 32, 32);
  for (const qreal iconType : {1.0, 2.0, 3.0, 4.0}) {
    EXPECT_FALSE(menusBlankIn(menuTile(iconType, false), iconGroup)) << iconType;
  }
  for (const qreal iconType : {0.0, 5.0, 2.5, -1.0, kMenusTestNaN}) {
    const Rendered out = menuTile(iconType, false);
    // Blank is a fair test because the tile paints no background. The checks after it make sure
    // that an unknown type drops the icon alone and not the whole tile.
    EXPECT_TRUE(menusBlankIn(out, iconGroup)) << iconType;
    // The title and the arrow still show.
    EXPECT_TRUE(anyPixelNear(out, {60, 17, 66, 22}, style::black100)) << iconType;
    EXPECT_TRUE(out.painted(134, 28)) << iconType;
  }
}

TEST(MenuTile, TitleStaysInItsRectangleAndScalesWithTheFrame) {
  // Icon type 0 and the transparent colours leave just the title and the close mark as ink. The
  // allowed rectangle runs from the title's left edge at 60 to the mark's right edge at 126 + 12 =
  // 138, which gives the width of 78.
  const auto ink = render({152, 56}, [](const Ctx& ctx) {
                     StyleKitBrevast::drawMainWithFrame(ctx, {0, 0, 152, 56}, 0, Qt::transparent, style::black100,
                                                        Qt::transparent, Qt::transparent, Qt::transparent,
                                                        QString(10000, QLatin1Char('m')), 0, true);
                   }).ink();
  ASSERT_TRUE(ink.has_value());
  // The title and the close mark at (126, 22, 12, 12): nothing beyond them.
  EXPECT_TRUE(QRectF(60, 17, 78, 22).adjusted(-0.25, -0.25, 0.25, 0.25).contains(*ink));

  // At twice the size each probe from the first test doubles: (19, 28) becomes (38, 56), (32, 28)
  // becomes (64, 56) and (132, 28) becomes (264, 56).
  const Rendered twice = render({304, 112}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMainWithFrame(ctx, {0, 0, 304, 112}, 0, style::mainBlue40, style::black100,
                                       style::mainBlue100, style::white100, style::mainBlue6, QString(), 1, true);
  });
  EXPECT_TRUE(colorNear(twice.at(38, 56), style::mainBlue6));
  EXPECT_TRUE(colorNear(twice.at(64, 56), style::mainBlue100));
  EXPECT_TRUE(colorNear(twice.at(264, 56), style::black100));
}

TEST(MainWindowTitle, LogoInItsSquare) {
  const Rendered out = render({152, 37}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMainWindowTitleWithFrame(ctx, {0, 0, 152, 37}, 0, style::mainBlue100);
  });
  out.save(QStringLiteral("main-window-title"));
  // The square (112, 6.5, 24, 24) has its centre at (124, 18.5). The two probes sit 8 units either
  // side of that centre, one on a solid part of the logo and one on a part drawn at 30 percent
  // opacity.
  EXPECT_EQ(out.at(132, 23.5).alpha(), 255);
  EXPECT_NEAR(out.at(116, 23.5).alphaF(), 0.3, 0.02);
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // No tolerance here: even antialiased edges must stay inside the square. It is centred in the
  // height, 6.5 + 24 + 6.5 = 37, and ends 16 units before the right edge.
  EXPECT_TRUE(QRectF(112, 6.5, 24, 24).contains(*ink));
}

// --- Pop-up button cell -----------------------------------------------------------------------

Rendered popUpCell(QSizeF canvas, QRectF frame, bool highlight, qreal mode, const QString& title = QStringLiteral("HHHH")) {
  // Canvas and frame are separate parameters so that a test can place the cell away from the
  // origin.
  return render(canvas, [&](const Ctx& ctx) {
    StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, frame, style::black100, style::black60, style::black3,
                                                  style::mainBlue100, title, highlight, mode);
  });
}

// One row of the mode table: the inputs, then the title colour and the symbols expected for them.
// An invalid title colour is a marker that the test replaces with the fixed grey, not a colour
// passed to the routine.
struct PopUpModeCase {
  qreal mode;
  bool highlight;
  QColor title;  // invalid: the closed button's fixed grey
  bool tick;
  bool chevron;
};

// Mode 0 shows the chevron and a grey title whatever the highlight, mode 1 lets the highlight
// choose between two title colours, and mode 2 adds the tick. Other values, 0.5 and NaN included,
// give the blue title with no symbol, so modes are matched exactly.
TEST(PopUpButtonCell, TitleColourAndSymbolsByMode) {
  const QColor closedGrey = QColor::fromRgbF(0.561f, 0.627f, 0.682f, 1.0f);
  const QColor chevron = menusChevronColour();
  for (const PopUpModeCase& c : {PopUpModeCase{0, false, QColor(), false, true},
                                 PopUpModeCase{0, true, QColor(), false, true},
                                 PopUpModeCase{1, true, style::black100, false, false},
                                 PopUpModeCase{1, false, style::black60, false, false},
                                 PopUpModeCase{2, false, style::mainBlue100, true, false},
                                 PopUpModeCase{2, true, style::mainBlue100, true, false},
                                 PopUpModeCase{3, true, style::mainBlue100, false, false},
                                 PopUpModeCase{0.5, false, style::mainBlue100, false, false},
                                 PopUpModeCase{kMenusTestNaN, true, style::mainBlue100, false, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " highlight " << c.highlight);
    const Rendered out = popUpCell({200, 31}, {0, 0, 200, 31}, c.highlight, c.mode);
    // File names are built from the numbers, so mode 2 with highlight saves as popup-cell-2-1. NaN
    // is checked like the other modes but not saved.
    if (!std::isnan(c.mode)) {
      out.save(QStringLiteral("popup-cell-%1-%2").arg(c.mode).arg(c.highlight));
    }
    // Height 3 is below the title box, which starts at 6, so this reads the bare background.
    EXPECT_TRUE(colorNear(out.at(100, 3), style::black3));
    EXPECT_FALSE(out.painted(0.3, 0.3));  // radius 8
    EXPECT_TRUE(anyPixelNear(out, {16, 6, 164, 13}, c.title.isValid() ? c.title : closedGrey));
    // The tick's middle stroke in its group (172, 13, 10, 6).
    EXPECT_EQ(colorNear(out.at(176.5, 13.5), style::mainBlue100), c.tick);
    // The negative check above would also pass for some stray colour. This one requires the plain
    // background where there is no tick; the chevron starts at x 178 and does not reach this
    // point.
    EXPECT_EQ(colorNear(out.at(176.5, 13.5), style::black3), !c.tick);
    // The chevron turned a quarter turn about (182, 15.5): its tip 2 above the pivot, its arms
    // down to (178, 13.5) and (186, 13.5).
    EXPECT_EQ(colorNear(out.at(182, 17.4), chevron), c.chevron);
    // Halfway along an arm from the tip (182, 17.5) to its end (178, 13.5) is (180, 15.5), and
    // (184, 15.5) is its mirror image. Together with the tip they fix the direction of the
    // chevron, since a wrongly turned one would miss at least one probe.
    EXPECT_EQ(colorNear(out.at(180, 15.5), chevron), c.chevron);
    EXPECT_EQ(colorNear(out.at(184, 15.5), chevron), c.chevron);
    // Between the ends of the arms, on the open side of the chevron, so it stays background in
    // every mode.
    EXPECT_TRUE(colorNear(out.at(182, 13.5), style::black3));
  }
}

TEST(PopUpButtonCell, AnOriginMovesEveryPixel) {
  for (const qreal mode : {0.0, 2.0}) {
    const Rendered at0 = popUpCell({200, 31}, {0, 0, 200, 31}, false, mode);
    const Rendered moved = popUpCell({220, 60}, {10, 20, 200, 31}, false, mode);
    // Both offsets must come to whole pixels, because the loop compares pixels exactly and a
    // fractional shift would change the antialiasing.
    const int dx = static_cast<int>(10 * kProbeScale);
    // y-up: the cell's bottom edge is 20 above the canvas's, and the canvas is 29 taller.
    const int dy = static_cast<int>((60 - 31 - 20) * kProbeScale);
    // Image rows count from the top, so dy is the free space above the moved cell, 60 - 31 - 20 =
    // 9 units, and not its origin of 20.
    for (int y = 0; y < at0.image.height(); ++y) {
      for (int x = 0; x < at0.image.width(); ++x) {
        ASSERT_EQ(at0.image.pixel(x, y), moved.image.pixel(x + dx, y + dy)) << mode << ": " << x << ", " << y;
      }
    }
    // Just outside the left edge at 10 and the bottom edge at 20: the loop covers only the cell's
    // own area, so paint spilling past it would go unnoticed without these two.
    EXPECT_FALSE(moved.painted(9.8, 30));
    EXPECT_FALSE(moved.painted(100, 19.8));
  }
}

TEST(PopUpButtonCell, SizedImageRendersAsTheCellDrawn) {
  for (const qreal mode : {0.0, 1.0, 2.0}) {
    // The image and the direct drawing get the same arguments, an empty title and highlight on, so
    // the picture must match pixel for pixel.
    const tessivo::LazyImage image = StyleKitBrevast::imageOfPopUpButtonCellWithImageSize(
        {200, 31}, style::black100, style::black60, style::black3, style::mainBlue100, QString(), true, mode);
    EXPECT_EQ(image.size(), QSizeF(200, 31));
    EXPECT_FALSE(image.flipped());
    const QImage picture = image.toImage(kProbeScale);
    const QImage drawn = popUpCell({200, 31}, {0, 0, 200, 31}, true, mode, QString()).image;
    // This has to stop the test on a mismatch, because the loop uses the coordinates of one
    // picture to read the other.
    ASSERT_EQ(picture.size(), drawn.size());
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        ASSERT_EQ(picture.pixel(x, y), drawn.pixel(x, y)) << mode << ": " << x << ", " << y;
      }
    }
  }
}

TEST(PopUpButtonCell, SizesAnImageCannotHaveRenderEmpty) {
  struct SizeCase {
    QSizeF size;
    qreal ratio;
  };
  // The limit applies to pixels and not to units: 8200 high at ratio 2 is 16400 pixels and fails,
  // just as 16385 wide does at ratio 1. A zero or negative side fails as well.
  for (const SizeCase& c : {SizeCase{{0, 31}, 1}, SizeCase{{200, 0}, 1}, SizeCase{{0, 0}, 2},
                            SizeCase{{16385, 31}, 1}, SizeCase{{200, 8200}, 2}, SizeCase{{-5, 31}, 1}}) {
    const tessivo::LazyImage image = StyleKitBrevast::imageOfPopUpButtonCellWithImageSize(
        c.size, style::black100, style::black60, style::black3, style::mainBlue100, QStringLiteral("x"), false, 0);
    EXPECT_TRUE(image.toImage(c.ratio).isNull()) << c.size.width() << " x " << c.size.height();
  }
}

TEST(PopUpButtonCell, LongTitleStaysInItsRectangle) {
  // A transparent background and mode 1, which shows no symbol, leave the title as the only ink to
  // measure.
  const auto ink = render({200, 31}, [](const Ctx& ctx) {
                     StyleKitBrevast::drawPopUpButtonCellWithFrame(ctx, {0, 0, 200, 31}, style::black100,
                                                                   style::black60, Qt::transparent, style::mainBlue100,
                                                                   QString(10000, QLatin1Char('m')), false, 1);
                   }).ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_TRUE(QRectF(16, 6, 164, 13).adjusted(-0.25, -0.25, 0.25, 0.25).contains(*ink));
}

TEST(PopUpButtonCell, LeavesThePainterAsItFoundIt) {
  // The image is declared before the painter so that it is destroyed after it, as a painter needs
  // its device until it ends.
  QImage image(200, 31, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Moves the painter off its default transform, so that a routine resetting it to identity
  // instead of restoring it would be caught.
  painter.translate(3, 4);
  // Taken once, before the loop, so that a change left behind by one mode also shows in the modes
  // after it.
  const auto before = artwork_test::PainterState::of(painter);
  for (const qreal mode : {0.0, 1.0, 2.0}) {
    StyleKitBrevast::drawPopUpButtonCellWithFrame(Ctx{&painter, true}, {0, 0, 200, 31}, style::black100,
                                                  style::black60, style::black3, style::mainBlue100,
                                                  QStringLiteral("Title"), true, mode);
    EXPECT_TRUE(before == artwork_test::PainterState::of(painter)) << mode;
  }
}

// --- Menu item --------------------------------------------------------------------------------

TEST(MenuItem, RoundedTileWithACentredTitle) {
  const Rendered out = render({147, 42}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMenuItemWithFrame(ctx, {0, 0, 147, 42}, 0, style::mainRed, style::white100,
                                           QStringLiteral("Log out"));
  });
  out.save(QStringLiteral("menu-item"));
  EXPECT_FALSE(out.painted(1, 1));  // radius 8
  EXPECT_TRUE(colorNear(out.at(73, 5), style::white100));
  // The search area is centred on the tile, 40 + 67 / 2 = 73.5, which is half of 147.
  EXPECT_TRUE(anyPixelNear(out, {40, 12, 67, 18}, style::mainRed));

  // The second drawing has a transparent tile, so the ink is the title alone and its centre can be
  // measured. The expected height is 42 / 2 = 21 plus the half unit; the tolerance leaves room for
  // the shapes of the letters.
  const auto ink = render({147, 42}, [](const Ctx& ctx) {
                     StyleKitBrevast::drawMenuItemWithFrame(ctx, {0, 0, 147, 42}, 0, style::mainRed, Qt::transparent,
                                                            QStringLiteral("Log out"));
                   }).ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->center().x(), 73.5, 1.5);
  // Centred, then half a unit up.
  EXPECT_NEAR(ink->center().y(), 21.5, 2.5);
}

TEST(MenuItem, ImageAndScaledFrame) {
  const tessivo::LazyImage image =
      StyleKitBrevast::imageOfMenuItemWithMainRed(style::mainRed, style::white100, QString(10000, QLatin1Char('w')));
  EXPECT_EQ(image.size(), QSizeF(147, 42));
  const QImage picture = image.toImage(kProbeScale);
  // A null picture has no pixels to read, so the test must stop here.
  ASSERT_FALSE(picture.isNull());
  // Everything inside the tile, the long title included.
  EXPECT_EQ(picture.pixelColor(2, 2).alpha(), 0);
  // These are image pixels and not tile units: 2 in from one corner and the same distance from the
  // opposite one. Both lie in the rounded-off corners, where an overlong title would leave paint
  // if it were not held inside.
  EXPECT_EQ(picture.pixelColor(picture.width() - 3, picture.height() - 3).alpha(), 0);

  const Rendered twice = render({294, 84}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMenuItemWithFrame(ctx, {0, 0, 294, 84}, 0, style::mainRed, style::white100, QString());
  });
  // Radius 16 at twice the size.
  EXPECT_FALSE(twice.painted(2.5, 2.5));
  // With radius 16 the corner's centre is (16, 16): (2.5, 2.5) is about 19.1 away and clear, (6,
  // 6) about 14.1 away and filled. A radius left at 8 would paint the first point, about 7.8 from
  // (8, 8), so the pair shows that the radius scales.
  EXPECT_TRUE(colorNear(twice.at(6, 6), style::white100));
}

}  // namespace
