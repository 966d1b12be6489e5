// The keyboard shortcut card.
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "painter_state.h"
#include "style_colors.h"

namespace {

using artwork_test::colorNear;
using artwork_test::kProbeScale;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// Renders the whole shortcut card and reads back single pixels, ink bounds and pixel differences.
// Positions are in canvas units with y pointing up, while image rows run down from the top, so
// code that touches the image directly converts with 644 minus y. Most checks at natural size
// share two cached pictures, one with the Annotate section and one without. Other frame sizes,
// transparent colours and the painter check get their own drawing.
Rendered shortcutCard(QSizeF canvas, qint64 resizing, bool annotate) {
  return render(canvas, [&](const Ctx& ctx) {
    StyleKitBrevast::drawShortcutListCanvasWithFrame(ctx, QRectF(QPointF(0, 0), canvas), resizing, style::black100,
                                                     style::mainBlue100, style::white100, annotate);
  });
}

// Rendered once: the card is large and every test reads the same two pictures.
const Rendered& shortcutCardWith(bool annotate) {
  // Both pictures are made on the first call, whichever one is asked for, and stay alive until the
  // program ends. The references handed out can therefore be kept, and tests can run in any order
  // or alone.
  static const Rendered with = shortcutCard({866, 644}, 0, true);
  static const Rendered without = shortcutCard({866, 644}, 0, false);
  return annotate ? with : without;
}

TEST(ShortcutList, CardCapsAndShadow) {
  const Rendered& out = shortcutCardWith(true);
  out.save(QStringLiteral("shortcut-list"));
  shortcutCardWith(false).save(QStringLiteral("shortcut-list-plain"));
  const QColor shadowGrey = QColor::fromRgbF(0.769f, 0.769f, 0.769f, 1.0f);
  struct Probe {
    const char* what;
    QPointF at;
    QColor want;
  };
  // Points with a y near 530 lie close to the top of the card and those near 119 close to its
  // bottom. The minus is the one probe that reads a glyph instead of a cap or the bare card.
  for (const Probe& p : {Probe{"card", {10, 10}, style::white100},
                         Probe{"card's middle", {433, 322}, style::white100},
                         Probe{"Command cap", {291, 530}, style::black100},
                         Probe{"Shift cap", {335, 518}, style::black100},
                         Probe{"key cap", {406, 518}, style::mainBlue100},
                         Probe{"minus on its key cap", {778, 530}, style::white100},
                         Probe{"Option cap", {75, 119}, style::black100},
                         Probe{"digit key cap", {188, 119}, style::mainBlue100},
                         Probe{"Z key cap", {765, 119}, style::mainBlue100},
                         Probe{"Undo's Command cap", {652, 119}, style::black100}}) {
    EXPECT_TRUE(colorNear(out.at(p.at.x(), p.at.y()), p.want)) << p.what;
  }
  // The shadow: faint grey two units outside the card's edge, none at the canvas's corner.
  const QColor shadow = out.at(3, 320);
  // The card's edge is at x = 5, so x = 3 is two units out. The lower bound proves that there is a
  // shadow at all, which the comparison of its red with 196 (0.769 of 255) relies on; the upper
  // bound keeps it faint.
  EXPECT_GT(shadow.alpha(), 8);
  EXPECT_LT(shadow.alpha(), 128);
  EXPECT_NEAR(shadow.red(), shadowGrey.red(), 8);
  EXPECT_LT(out.at(0.2, 0.2).alpha(), 8);
}

TEST(ShortcutList, AnnotateSectionOnlyWhenAsked) {
  const Rendered& with = shortcutCardWith(true);
  const Rendered& without = shortcutCardWith(false);
  // These are the points where the annotated picture has its Z key cap and Undo's Command cap.
  // Without the section they must show the bare card.
  EXPECT_TRUE(colorNear(without.at(765, 119), style::white100));
  EXPECT_TRUE(colorNear(without.at(652, 119), style::white100));
  // Everything but the section's corner of the card is the same pixel for pixel.
  const QRectF section(490, 60, 372, 130);
  // Counted and checked once after the loops, so that a shifted layout gives one number and not a
  // failure for each pixel.
  int differences = 0;
  for (int y = 0; y < with.image.height(); ++y) {
    for (int x = 0; x < with.image.width(); ++x) {
      // Row 0 is y = 644, the top of the card. Without this flip the section's rectangle would
      // excuse differences in the wrong corner.
      const QPointF unit(x / kProbeScale, 644 - y / kProbeScale);
      if (with.image.pixel(x, y) != without.image.pixel(x, y) && !section.contains(unit)) {
        ++differences;
      }
    }
  }
  EXPECT_EQ(differences, 0);
  // Inside it, the heading, labels and caps.
  EXPECT_FALSE(with.image.copy(QRectF(section.x() * kProbeScale, (644 - section.bottom()) * kProbeScale,
                                      section.width() * kProbeScale, section.height() * kProbeScale)
                                   .toRect()) ==
               without.image.copy(QRectF(section.x() * kProbeScale, (644 - section.bottom()) * kProbeScale,
                                         section.width() * kProbeScale, section.height() * kProbeScale)
                                      .toRect()));
}

TEST(ShortcutList, LabelsAndHeadingsAtTheirHeights) {
  // Labels and headings alone: the card, caps and key texts in transparent colours.
  const Rendered out = render({866, 644}, [](const Ctx& ctx) {
    StyleKitBrevast::drawShortcutListCanvasWithFrame(ctx, {0, 0, 866, 644}, 0, style::black100, Qt::transparent,
                                                     Qt::transparent, true);
  });
  // The baseline is where the ink must end at the bottom, in card units. The top only has to fall
  // between minTop and maxTop: for "Main features" that is 9 to 11.5 units above the baseline at
  // 572.
  struct Area {
    const char* what;
    QRectF area;
    qreal baseline;
    qreal minTop;
    qreal maxTop;
  };
  for (const Area& a : {Area{"Main features", {60, 560, 300, 30}, 572, 581, 583.5},
                        Area{"Presets", {60, 160, 200, 30}, 174, 183, 185.5},
                        Area{"Annotate", {490, 160, 200, 30}, 174, 183, 185.5},
                        Area{"Video", {60, 330, 200, 25}, 334, 342, 345}}) {
    SCOPED_TRACE(a.what);
    // With y up, the area's bottom() is its upper edge on the card, so it gives the first row of
    // the cut. For "Main features" that is 644 - 590 = 54 units from the top.
    const QImage part = out.image.copy(QRectF(a.area.x() * kProbeScale, (644 - a.area.bottom()) * kProbeScale,
                                              a.area.width() * kProbeScale, a.area.height() * kProbeScale)
                                           .toRect());
    const Rendered cut{part, a.area.size(), false};
    const auto ink = cut.ink();
    // An assertion, since the lines below dereference the ink.
    ASSERT_TRUE(ink.has_value());
    // Ink is measured from the corner of the cut, so the area's origin is added back. The
    // right-hand column starts at 498 and the left-hand one at 72.
    EXPECT_NEAR(a.area.x() + ink->x(), a.area.x() == 490 ? 498 : 72, 1.5);
    EXPECT_NEAR(a.area.y() + ink->y(), a.baseline, 0.6);  // no descenders in these words
    EXPECT_GE(a.area.y() + ink->bottom(), a.minTop);
    EXPECT_LE(a.area.y() + ink->bottom(), a.maxTop);
  }
}

TEST(ShortcutList, FitStretchAndBlur) {
  // Half the natural height at full width: the scales are 1 and 0.5, and fit takes 0.5 for both
  // axes.
  const Rendered fit = shortcutCard({866, 322}, 0, false);
  fit.save(QStringLiteral("shortcut-list-fit"));
  // Half size, centred: the canvas (216.5, 0, 433, 322), its card from 2.5 in.
  EXPECT_TRUE(colorNear(fit.at(219.5, 161), style::white100));
  // The card's right edge is at 216.5 + 433 - 2.5 = 647, so this point is just inside it. The two
  // checks that follow sit just outside the halved canvas, at 216 and 650.5.
  EXPECT_TRUE(colorNear(fit.at(646.5, 161), style::white100));
  EXPECT_FALSE(fit.painted(216, 161));
  EXPECT_FALSE(fit.painted(650.5, 161));
  // The Command cap's natural point (291, 530), halved and moved by the canvas's 216.5.
  EXPECT_TRUE(colorNear(fit.at(216.5 + 145.5, 265), style::black100));  // the first Command cap

  // Stretched to half the height: the blur is 4 times the smaller factor, 2, on both axes, so one
  // unit out from any edge looks like two units out at the natural size.
  const Rendered stretched = shortcutCard({866, 322}, 2, false);
  stretched.save(QStringLiteral("shortcut-list-stretch"));
  const Rendered& natural = shortcutCardWith(false);
  const int twoOut = natural.at(3, 320).alpha();
  // Horizontally nothing shrinks, so the card's left edge stays at 5 and x = 4 is one unit out.
  // Vertically the edge moves to 2.5, which makes y = 1.5 one unit out as well. At x = 3, two
  // units out, the shadow must already be clearly weaker.
  EXPECT_NEAR(stretched.at(4, 161).alpha(), twoOut, 10);
  EXPECT_NEAR(stretched.at(433, 1.5).alpha(), twoOut, 10);
  EXPECT_LT(stretched.at(3, 161).alpha(), twoOut - 10);
}

TEST(ShortcutList, ImageAndPainterState) {
  const tessivo::LazyImage image =
      StyleKitBrevast::imageOfShortcutListCanvasWithBlack100(style::black100, style::mainBlue100, style::white100, true);
  EXPECT_EQ(image.size(), QSizeF(866, 644));
  EXPECT_FALSE(image.flipped());
  const QImage picture = image.toImage(1);
  // Scale 1 gives one pixel per unit. The size is asserted first because the pixel reads below
  // depend on it.
  ASSERT_EQ(picture.size(), QSize(866, 644));
  // y-up: the Z key cap near the bottom of the picture.
  EXPECT_TRUE(colorNear(picture.pixelColor(770, 644 - 122), style::mainBlue100));
  // Row 634 is y = 10, the card's lower left part.
  EXPECT_TRUE(colorNear(picture.pixelColor(10, 634), style::white100));

  QImage target(200, 150, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  QPainter painter(&target);
  // Fitted into 200 x 150 the card is about 200 x 149 and would cover the point (150, 75). The
  // clip ends before x = 105, so that pixel stays empty only if the drawing keeps to the caller's
  // clip.
  painter.setClipRect(5, 5, 100, 100);
  const auto before = artwork_test::PainterState::of(painter);
  StyleKitBrevast::drawShortcutListCanvasWithFrame(Ctx{&painter, false}, {0, 0, 200, 150}, 0, style::black100,
                                                   style::mainBlue100, style::white100, true);
  EXPECT_TRUE(before == artwork_test::PainterState::of(painter));
  painter.end();
  // The shadow respects the caller's clip.
  EXPECT_EQ(target.pixelColor(150, 75).alpha(), 0);
}

}  // namespace
