// The dialog windows' title strip, the option row with its two circles, and the information glyph.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

QPainterPath titlesEllipse(const QRectF& rect) {
  QPainterPath path = newPath();
  path.addEllipse(rect);
  return path;
}

// The option row's circle: the ring both states share.
constexpr QRectF kTitlesRadioRing{1.5, 1.5, 13, 13};

}  // namespace

void StyleKitBrevast::drawTQWindowTitleCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& white100,
                                                       const QString& title, bool tQWindowTitleLogo) {
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  // Laid out from the frame's top corners at fixed sizes: nothing here scales with the frame.
  const qreal top = frame.y() + frame.height();
  if (tQWindowTitleLogo) {
    // The logo's mark and lens without the word, 23.84 x 19, 24.5 in from the top right corner.
    const QRectF group(frame.x() + frame.width() - 24.5, top - 24.5, 23.84, 19);
    const QTransform place = outline::boxToBox(outline::kLogoMarkBox, group);
    fillPath(ctx, place.map(outline::logoMark()), white100);
    fillPath(ctx, place.map(outline::logoLens()), white100);
  }
  const QRectF titleBox(frame.x(), top - 23, frame.width() - 46, 22);
  if (titleBox.width() > 0) {
    drawTextBlock(ctx, titleBox, TextAlign::left, fontNamed(QStringLiteral("Roboto-Bold"), 16), white100, title, 2.5);
  }
}

void StyleKitBrevast::drawTQRadioButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100,
                                                 const QColor& mainGreen, const QColor& mainGreenLight,
                                                 const QColor& black20, const QString& title, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {300, 20});
  if (!canvas) {
    return;
  }
  {
    const Group circle(ctx, {2, 2, 16, 16});
    if (selected) {
      drawRadioSelectedCanvasWithFrame(ctx, circle.frame(), kArtworkStretch, mainGreen, mainGreenLight);
    } else {
      drawRadioInselectedCanvasWithFrame(ctx, circle.frame(), kArtworkStretch, black20);
    }
  }
  drawTextBlock(ctx, {25, 2, 271, 16}, TextAlign::left, fontNamed(QStringLiteral("NunitoSans-Regular"), 12), black100,
                title, 1.5);
}

void StyleKitBrevast::drawRadioSelectedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                       const QColor& mainGreen, const QColor& mainGreenLight) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  strokePath(ctx, titlesEllipse(kTitlesRadioRing), strokePen(mainGreenLight));
  fillPath(ctx, titlesEllipse({4, 4, 8, 8}), mainGreen);
}

void StyleKitBrevast::drawRadioInselectedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                         const QColor& black20) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  strokePath(ctx, titlesEllipse(kTitlesRadioRing), strokePen(black20));
}

void StyleKitBrevast::drawInfoImageCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainBlue100, const QColor& white100, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {20, 20});
  if (!canvas) {
    return;
  }
  // A disc with an italic "i" cut out of it. The dot lies below the stem in these y-up units: the
  // glyph reads upright in a flipped destination.
  QPainterPath glyph = newPath();
  glyph.moveTo(10, 1);
  glyph.cubicTo(5.04, 1, 1, 5.04, 1, 10);
  glyph.cubicTo(1, 14.96, 5.04, 19, 10, 19);
  glyph.cubicTo(14.96, 19, 19, 14.96, 19, 10);
  glyph.cubicTo(19, 5.04, 14.96, 1, 10, 1);
  glyph.closeSubpath();
  // The stem, drawn with the disc's winding and added reversed: a serif to the left at the end
  // nearer the dot, a foot curling to the right at the other.
  QPainterPath stem;
  stem.moveTo(11.0, 8.31);
  stem.lineTo(8.15, 8.31);
  stem.cubicTo(7.7, 8.31, 7.65, 9.55, 8.0, 9.55);
  stem.lineTo(9.72, 9.55);
  stem.lineTo(8.92, 12.75);
  stem.cubicTo(8.68, 13.5, 8.66, 14.05, 8.9, 14.45);
  stem.cubicTo(9.0, 14.7, 9.15, 14.92, 9.35, 15.05);
  stem.cubicTo(9.58, 15.2, 9.9, 15.25, 10.2, 15.25);
  stem.cubicTo(11.0, 15.25, 11.75, 14.65, 12.14, 14.05);
  stem.cubicTo(12.14, 13.85, 11.85, 13.6, 11.6, 13.7);
  stem.cubicTo(11.25, 13.9, 10.85, 14.1, 10.55, 14.1);
  stem.cubicTo(10.25, 14.1, 10.18, 13.85, 10.25, 13.55);
  stem.cubicTo(10.48, 12.65, 10.72, 11.75, 10.95, 10.85);
  stem.cubicTo(11.17, 10.2, 11.4, 9.6, 11.62, 8.95);
  stem.cubicTo(11.8, 8.5, 11.45, 8.31, 11.0, 8.31);
  stem.closeSubpath();
  glyph.addPath(stem.toReversed());
  // The dot, against the disc: top, left, bottom, right.
  glyph.moveTo(11.09, 7);
  glyph.cubicTo(10.47, 7, 9.96, 6.5, 9.96, 5.88);
  glyph.cubicTo(9.96, 5.26, 10.47, 4.75, 11.09, 4.75);
  glyph.cubicTo(11.71, 4.75, 12.21, 5.26, 12.21, 5.88);
  glyph.cubicTo(12.21, 6.5, 11.71, 7, 11.09, 7);
  glyph.closeSubpath();
  fillPath(ctx, glyph, highlight ? white100 : mainBlue100);
}

LazyImage StyleKitBrevast::imageOfTQRadioButtonWithBlack100(const QColor& black100, const QColor& mainGreen,
                                                            const QColor& mainGreenLight, const QColor& black20,
                                                            const QString& title, bool selected) {
  return routineImage({300, 20}, false, &drawTQRadioButtonWithFrame,
                      kArtworkAspectFit, black100, mainGreen, mainGreenLight, black20, title, selected);
}

LazyImage StyleKitBrevast::imageOfInfoImageCanvasWithMainBlue100(const QColor& mainBlue100, const QColor& white100,
                                                                 bool highlight) {
  return routineImage({20, 20}, true, &drawInfoImageCanvasWithFrame,
                      kArtworkAspectFit, mainBlue100, white100, highlight);
}

}  // namespace tessivo
