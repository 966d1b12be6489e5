// The main menu tile, the main window's title strip, the pop-up button cell and the menu item.
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// The pop-up cell's background: a rectangle with corners of radius 8 drawn as quarter curves.
QPainterPath menusCellBackground(const QRectF& frame) {
  constexpr qreal r = 8;
  constexpr qreal k = 3.58;
  const qreal minX = frame.left();
  const qreal minY = frame.top();
  const qreal maxX = frame.right();
  const qreal maxY = frame.bottom();
  QPainterPath path = newPath();
  path.moveTo(minX, minY + r);
  path.cubicTo(minX, minY + k, minX + k, minY, minX + r, minY);
  path.lineTo(maxX - r, minY);
  path.cubicTo(maxX - k, minY, maxX, minY + k, maxX, minY + r);
  path.lineTo(maxX, maxY - r);
  path.cubicTo(maxX, maxY - k, maxX - k, maxY, maxX - r, maxY);
  path.lineTo(minX + r, maxY);
  path.cubicTo(minX + k, maxY, minX, maxY - k, minX, maxY - r);
  path.lineTo(minX, minY + r);
  path.closeSubpath();
  return path;
}

}  // namespace

void StyleKitBrevast::drawMainWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40,
                                        const QColor& black100, const QColor& mainBlue100, const QColor& white100,
                                        const QColor& mainBlue6, const QString& title, qreal iconType, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {152, 56});
  if (!canvas) {
    return;
  }
  // No background: the tile keeps what lies under it.
  if (!selected) {
    const Group arrow(ctx, {126, 22, 12, 12});
    drawAngleRightWithFrame(ctx, arrow.frame(), kArtworkStretch);
  }
  drawTextBlock(ctx, {60, 17, 66, 22}, TextAlign::left, fontNamed(QStringLiteral("NunitoSans-Regular"), 12), black100,
                title, 1.5);
  // The icon by exact value; any other value, NaN included, draws none. The icons never show
  // their own highlighted or selected look here.
  if (iconType == 1 || iconType == 2 || iconType == 3 || iconType == 4) {
    const Group icon(ctx, {16, 12, 32, 32});
    if (iconType == 1) {
      drawRedevurWithFrame(ctx, icon.frame(), kArtworkStretch, mainBlue100, white100, mainBlue6, false, false);
    } else if (iconType == 2) {
      drawEffectsWithFrame(ctx, icon.frame(), kArtworkStretch, mainBlue40, mainBlue100, white100, mainBlue6, false,
                           false);
    } else if (iconType == 3) {
      drawSettingsWithFrame(ctx, icon.frame(), kArtworkStretch, mainBlue40, mainBlue100, white100, mainBlue6, false,
                            false);
    } else {
      drawRecordWithFrame(ctx, icon.frame(), kArtworkStretch, mainBlue40, mainBlue100, white100, mainBlue6, false,
                          false);
    }
  }
  if (selected) {
    const Group close(ctx, {126, 22, 12, 12});
    drawCloseWithFrame(ctx, close.frame(), kArtworkStretch, black100);
  }
}

void StyleKitBrevast::drawMainWindowTitleWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainBlue100) {
  const Canvas canvas(ctx, frame, resizing, {152, 37});
  if (!canvas) {
    return;
  }
  const Group logo(ctx, {112, 6.5, 24, 24});
  drawVelmoraLogoWithFrame(ctx, logo.frame(), kArtworkStretch, mainBlue100);
}

void StyleKitBrevast::drawPopUpButtonCellWithFrame(const Ctx& ctx, QRectF frame, const QColor& black100,
                                                   const QColor& black60, const QColor& black3,
                                                   const QColor& mainBlue100, const QString& title, bool highlight,
                                                   qreal popupTitleMode) {
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  // Modes by exact value: 0 the closed button, 1 a row of the open list, 2 its chosen row; any
  // other value, NaN included, gets the chosen row's colour and no symbol.
  const QColor& titleColor = popupTitleMode == 0   ? kArtworkGreyBlue
                             : popupTitleMode == 1 ? (highlight ? black100 : black60)
                                                   : mainBlue100;
  fillPath(ctx, menusCellBackground(frame), black3);
  drawTextBlock(ctx, {frame.x() + 16, frame.y() + 6, frame.width() - 36, frame.height() - 18}, TextAlign::left,
                fontNamed(QStringLiteral("NunitoSans-Regular"), 12), titleColor, title, 1.5);
  if (popupTitleMode == 2) {
    const Group tick(ctx, {frame.x() + frame.width() - 28,
                           frame.y() + std::floor((frame.height() - 6) * 0.5 + 0.5), 10, 6});
    drawCheckedCanvasWithFrame(ctx, tick.frame(), kArtworkStretch, mainBlue100);
  }
  if (popupTitleMode == 0) {
    // The chevron a quarter turn counter-clockwise about a point 18 inside the right edge.
    const StateScope turned(ctx);
    ctx.painter->translate(frame.x() + frame.width() - 18, frame.y() + frame.height() * 0.5);
    ctx.painter->rotate(qRadiansToDegrees(M_PI_2));
    const Group chevron(ctx, {-6, -6, 12, 12});
    drawAngleRightWithFrame(ctx, chevron.frame(), kArtworkStretch);
  }
}

void StyleKitBrevast::drawMenuItemWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed,
                                            const QColor& white100, const QString& title) {
  const Canvas canvas(ctx, frame, resizing, {147, 42});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 147, 42}, 8, 8), white100);
  drawTextBlock(ctx, {0, 0, 147, 42}, TextAlign::center, systemFontOfSize(kSystemFontSize), mainRed, title, 0.5);
}

LazyImage StyleKitBrevast::imageOfPopUpButtonCellWithImageSize(QSizeF imageSize, const QColor& black100,
                                                               const QColor& black60, const QColor& black3,
                                                               const QColor& mainBlue100, const QString& title,
                                                               bool highlight, qreal popupTitleMode) {
  // Laid out for the size asked for, not scaled; a size the image cannot have renders empty.
  return routineImage(imageSize, false, &drawPopUpButtonCellWithFrame,
                      black100, black60, black3, mainBlue100, title, highlight, popupTitleMode);
}

LazyImage StyleKitBrevast::imageOfMenuItemWithMainRed(const QColor& mainRed, const QColor& white100,
                                                      const QString& title) {
  return routineImage({147, 42}, false, &drawMenuItemWithFrame, kArtworkAspectFit, mainRed, white100, title);
}

}  // namespace tessivo
