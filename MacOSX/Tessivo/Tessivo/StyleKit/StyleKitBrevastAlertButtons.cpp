// The alert dialog's camera-issue icon and buttons, the round preset, save and reset buttons and the
// pop-up list's tick.
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// The camera, as a band 1.9 wide around a rounded body (12.64, 12.43) to (30.64, 27.57) and a lens
// that widens to x 35.36, cut into two pieces by a gap along the slash: the cut ends lie about 3.8
// above and 3.2 below the slash's centre line, so the slash touches neither piece.
QPainterPath cameraIssueOutline() {
  QPainterPath camera = newPath();
  camera.setFillRule(Qt::OddEvenFill);
  // Upper left: the top edge from its cut end, the rounded corner and the left edge down to its cut.
  camera.moveTo(27.54, 27.57);
  camera.lineTo(15.64, 27.57);
  camera.cubicTo(13.98, 27.57, 12.64, 26.23, 12.64, 24.57);
  camera.lineTo(12.64, 15.12);
  camera.lineTo(14.54, 16.57);
  camera.lineTo(14.54, 24.58);
  camera.cubicTo(14.54, 25.19, 15.03, 25.68, 15.64, 25.68);
  camera.lineTo(25.41, 25.68);
  camera.closeSubpath();
  // Lower right: the bottom edge from its cut, the rounded corner, the body's right edge into the
  // lens's lower edge and its outer edge up to the cut; inside, back along the lens and the body.
  camera.moveTo(22.76, 14.32);
  camera.lineTo(20.51, 12.43);
  camera.lineTo(27.64, 12.43);
  camera.cubicTo(29.3, 12.43, 30.64, 13.77, 30.64, 15.43);
  for (const QPointF corner : {QPointF(30.64, 18.52), QPointF(35.36, 15.63), QPointF(35.36, 24.85),
                               QPointF(33.46, 23.3), QPointF(33.46, 19.02), QPointF(30.41, 20.89),
                               QPointF(28.74, 19.46), QPointF(28.74, 15.42)}) {
    camera.lineTo(corner);
  }
  camera.cubicTo(28.74, 14.81, 28.25, 14.32, 27.64, 14.32);
  camera.closeSubpath();
  return camera;
}

QPainterPath saveButtonDisk() {
  QPainterPath disk = newPath();
  // The body, counter-clockwise, its upper right corner cut off.
  disk.moveTo(17.84, 14.89);
  disk.lineTo(14.89, 17.84);
  disk.cubicTo(14.78, 17.94, 14.65, 18, 14.5, 18);
  disk.lineTo(7.64, 18);
  disk.cubicTo(7.2, 18, 6.79, 17.83, 6.48, 17.52);
  disk.cubicTo(6.17, 17.21, 6, 16.8, 6, 16.36);
  disk.lineTo(6, 7.64);
  disk.cubicTo(6, 7.2, 6.17, 6.79, 6.48, 6.48);
  disk.cubicTo(6.79, 6.17, 7.2, 6, 7.64, 6);
  disk.lineTo(16.36, 6);
  disk.cubicTo(16.8, 6, 17.21, 6.17, 17.52, 6.48);
  disk.cubicTo(17.83, 6.79, 18, 7.2, 18, 7.64);
  disk.lineTo(18, 14.5);
  disk.cubicTo(18, 14.65, 17.94, 14.78, 17.84, 14.89);
  disk.closeSubpath();
  // The shutter slot and the label window run the other way round: holes under the winding rule.
  addPolygon(disk, {{13, 16.33}, {14.33, 16.36}, {14.33, 13.64}, {13, 13.64}, {13, 16.33}});
  addPolygon(disk, {{16, 12}, {16, 8}, {8, 8}, {8, 12}, {16, 12}});
  return disk;
}

}  // namespace

void StyleKitBrevast::drawCameraIssueIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainRed, const QColor& mainRedLight) {
  const Canvas canvas(ctx, frame, resizing, {48, 40});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 48, 40}, 8, 8), mainRedLight);
  const QPainterPath camera = cameraIssueOutline();
  fillPath(ctx, camera, mainRed);
  // Width 0: the thinnest line the device draws, whatever the scale.
  strokePath(ctx, camera, strokePen(mainRed, 0, Qt::FlatCap, Qt::MiterJoin, 4));
  strokePath(ctx, polylinePath({{35, 29}, {13.5, 10.64}}), strokePen(mainRed, 1.8, Qt::RoundCap, Qt::RoundJoin, 4));
}

void StyleKitBrevast::drawAlertButtonWithFrame(const Ctx& ctx, QRectF frame, const QColor& black3,
                                               const QColor& mainBlue100, const QColor& white100,
                                               const QString& title, bool highlight) {
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  // The body's colour stays inside the routine, as every other routine's does.
  const StateScope button(ctx);
  fillPath(ctx, roundedRectPath(frame, 8, 8), highlight ? mainBlue100 : black3);
  drawTextBlock(ctx, frame, TextAlign::center, fontNamed(QStringLiteral("NunitoSans-Bold"), 12.5),
                highlight ? white100 : mainBlue100, title, 1.5);
}

void StyleKitBrevast::drawPresetMenuButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainGreen, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  fillPath(ctx, ellipsePath({0, 0, 24, 24}), mainGreen);
  for (const qreal x : {4.0, 10.5, 17.0}) {
    fillPath(ctx, ellipsePath({x, 10.5, 3, 3}), white100);
  }
}

void StyleKitBrevast::drawSaveButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                              const QColor& mainGreen, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  fillPath(ctx, ellipsePath({0, 0, 24, 24}), mainGreen);
  fillPath(ctx, saveButtonDisk(), white100);
}

void StyleKitBrevast::drawResetButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed,
                                               const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  fillPath(ctx, ellipsePath({0, 0, 24, 24}), mainRed);
  const QPen pen = strokePen(white100, 1, Qt::RoundCap, Qt::RoundJoin, 4);
  strokePath(ctx, polylinePath({{16, 16}, {8, 8}}), pen);
  strokePath(ctx, polylinePath({{16, 8}, {8, 16}}), pen);
}

void StyleKitBrevast::drawCheckedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                 const QColor& mainBlue100) {
  const Canvas canvas(ctx, frame, resizing, {10, 6});
  if (!canvas) {
    return;
  }
  strokePath(ctx, polylinePath({{1.5, 3.5}, {4.5, 0.5}, {9.5, 5.5}}),
             strokePen(mainBlue100, 1, Qt::RoundCap, Qt::RoundJoin, 4));
}

LazyImage StyleKitBrevast::imageOfCameraIssueIconWithMainRed(const QColor& mainRed, const QColor& mainRedLight) {
  return routineImage({48, 40}, false, &drawCameraIssueIconWithFrame, kArtworkAspectFit, mainRed, mainRedLight);
}

LazyImage StyleKitBrevast::imageOfAlertButtonWithImageSize(QSizeF imageSize, const QColor& black3,
                                                           const QColor& mainBlue100, const QColor& white100,
                                                           const QString& title, bool highlight) {
  // Laid out for the size asked for, not scaled; a size the image cannot have renders empty.
  return routineImage(imageSize, false, &drawAlertButtonWithFrame, black3, mainBlue100, white100, title, highlight);
}

LazyImage StyleKitBrevast::imageOfPresetMenuButtonWithMainGreen(const QColor& mainGreen, const QColor& white100) {
  return routineImage({24, 24}, false, &drawPresetMenuButtonWithFrame, kArtworkAspectFit, mainGreen, white100);
}

LazyImage StyleKitBrevast::imageOfSaveButtonWithMainGreen(const QColor& mainGreen, const QColor& white100) {
  return routineImage({24, 24}, false, &drawSaveButtonWithFrame, kArtworkAspectFit, mainGreen, white100);
}

LazyImage StyleKitBrevast::imageOfResetButtonWithMainRed(const QColor& mainRed, const QColor& white100) {
  return routineImage({24, 24}, false, &drawResetButtonWithFrame, kArtworkAspectFit, mainRed, white100);
}

LazyImage StyleKitBrevast::imageOfCheckedCanvasWithMainBlue100(const QColor& mainBlue100) {
  return routineImage({10, 6}, false, &drawCheckedCanvasWithFrame, kArtworkAspectFit, mainBlue100);
}

}  // namespace tessivo
