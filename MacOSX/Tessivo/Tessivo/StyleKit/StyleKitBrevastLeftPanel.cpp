// The left panel's line icons, the titled button, the gallery's remove badge, the accent check mark
// and the sign-in window's check box.
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

#include <cmath>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// Grey of the remove badge's cross: fixed, not a style colour.
const QColor kLeftPanelBadgeCrossGrey = QColor::fromRgbF(0.267f, 0.267f, 0.267f, 1.0f);

// Used for outlines two units wide. Only the quick start icon asks for another cap, because its
// rays depend on the cap for most of their length.
QPen leftPanelIconPen(const QColor& color, Qt::PenCapStyle cap = Qt::FlatCap) {
  return strokePen(color, 2, cap);
}

// Round caps matter here as much as the width: strokes drawn with this pen reach half the width
// past their end points, which the info dot and the picture's skyline rely on.
QPen leftPanelRoundPen(const QColor& color, qreal width) {
  return strokePen(color, width, Qt::RoundCap, Qt::RoundJoin, 4);
}

}  // namespace

void StyleKitBrevast::drawQuickStartCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainGreen, const QColor& black80, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  // Without a usable canvas nothing is drawn. The coordinates below are fixed 24 by 24 design
  // units and never use the frame directly.
  if (!canvas) {
    return;
  }
  const QColor& ink = selected ? mainGreen : black80;
  // The rays are a fraction of a unit long: their square caps make them short bars.
  const QPen rays = leftPanelIconPen(ink, Qt::SquareCap);
  // Each square cap adds one unit, so this half-unit line becomes a bar from x 1 to 3.5. The five
  // rays leave out the low y side, where the bulb's neck is.
  strokePath(ctx, polylinePath({{2.5, 12}, {2, 12}}), rays);
  strokePath(ctx, polylinePath({{4.76, 19.21}, {5, 19}}), rays);
  strokePath(ctx, polylinePath({{12, 22}, {12, 21.5}}), rays);
  strokePath(ctx, polylinePath({{19.26, 19.25}, {19, 19}}), rays);
  strokePath(ctx, polylinePath({{22, 12}, {21.5, 12}}), rays);

  // The round part has radius 6 about (12, 12); the neck is 4 wide, from x 10 to 14. Both halves
  // mirror each other about x 12 (9.35 and 14.65 add up to 24), so a change to one side needs its
  // counterpart.
  QPainterPath bulb = newPath();
  bulb.moveTo(18, 12);
  bulb.cubicTo(18, 15.31, 15.31, 18, 12, 18);
  bulb.cubicTo(8.69, 18, 6, 15.31, 6, 12);
  bulb.cubicTo(6, 9.64, 7.37, 7.6, 9.35, 6.62);
  bulb.cubicTo(9.73, 6.44, 10, 6.07, 10, 5.64);
  bulb.lineTo(10, 3);
  bulb.cubicTo(10, 2.45, 10.45, 2, 11, 2);
  bulb.lineTo(13, 2);
  bulb.cubicTo(13.55, 2, 14, 2.45, 14, 3);
  bulb.lineTo(14, 5.64);
  bulb.cubicTo(14, 6.07, 14.27, 6.44, 14.65, 6.62);
  bulb.cubicTo(16.63, 7.6, 18, 9.64, 18, 12);
  // The last curve already ends at the start point, but closing turns the two ends into a join;
  // otherwise each would get a square cap at (18, 12).
  bulb.closeSubpath();
  strokePath(ctx, bulb, rays);
}

void StyleKitBrevast::drawInfoCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen,
                                              const QColor& black80, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  const QColor& ink = selected ? mainGreen : black80;
  // The two-unit line runs half outside the circle, covering 1 to 23 and so staying inside the
  // canvas.
  strokePath(ctx, ellipsePath({2, 2, 20, 20}), leftPanelIconPen(ink));
  const QPen round = leftPanelRoundPen(ink, 2);
  // The round caps stretch the stem to y 13 and the dot begins at about y 15, which leaves a gap
  // of two units.
  strokePath(ctx, polylinePath({{12, 8}, {12, 12}}), round);
  // A hundredth of a unit: its round caps make the dot.
  strokePath(ctx, polylinePath({{12, 16}, {12.01, 16}}), round);
}

void StyleKitBrevast::drawPictureCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                 const QColor& mainGreen, const QColor& black80, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  const QColor& ink = selected ? mainGreen : black80;
  strokePath(ctx, roundedRectPath({3, 3, 18, 18}, 2, 2), leftPanelIconPen(ink));
  // With radius 1.5 and a two-unit line, only a hole one unit across stays open in the middle.
  strokePath(ctx, ellipsePath({7, 14, 3, 3}), leftPanelIconPen(ink));
  // Both ends lie on the centre line of the frame's stroke, so their round caps merge into it. (5,
  // 3) is also where the rounded corner turns into the straight edge.
  strokePath(ctx, polylinePath({{21, 9}, {16, 14}, {5, 3}}), leftPanelRoundPen(ink, 2));
}

void StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                       const QColor& mainGreen, const QColor& black10,
                                                       const QColor& white100, const QString& title, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {242, 48});
  if (!canvas) {
    return;
  }
  // The body is a unit smaller than the canvas so that its border stays inside it.
  const QPainterPath body = roundedRectPath({0.5, 0.5, 241, 47}, 8, 8);
  // Highlighted, fill and border share one green and the border disappears into the body;
  // otherwise the border is what sets the white body apart.
  fillPath(ctx, body, highlight ? mainGreen : white100);
  strokePath(ctx, body, strokePen(highlight ? mainGreen : black10));
  drawTextBlock(ctx, {0, 11, 242, 27}, TextAlign::center, fontNamed(QStringLiteral("Roboto-Regular"), 16),
                highlight ? white100 : kArtworkGreyBlue, title, 2.5);
}

void StyleKitBrevast::drawRemoveBackgroundCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                          const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 24, 24}, 7, 7), white100);
  const QPen cross = leftPanelRoundPen(kLeftPanelBadgeCrossGrey, 1);
  // The two strokes are the diagonals of the square from 7.5 to 16.5, crossing at the canvas
  // centre (12, 12).
  strokePath(ctx, polylinePath({{7.5, 16.5}, {16.5, 7.5}}), cross);
  strokePath(ctx, polylinePath({{16.5, 16.5}, {7.5, 7.5}}), cross);
}

void StyleKitBrevast::drawCheckmarkCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainGreen) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  strokePath(ctx, polylinePath({{6, 11}, {10, 6}, {20, 19}}), leftPanelRoundPen(mainGreen, 2));
}

void StyleKitBrevast::drawCheckboxCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& mainBlue40,
                                                  const QColor& black100, const QColor& mainGreen,
                                                  const QColor& mainBlue100, const QColor& white100,
                                                  const QString& title, bool highlight, bool selected) {
  // There is no Canvas here to refuse a bad context, and every coordinate below derives from the
  // frame, so both are checked before any state is touched.
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  // Drawn in the caller's own coordinates; the colours set here stay inside the routine.
  const StateScope checkbox(ctx);
  const qreal x = frame.x();
  const qreal y = frame.y();
  // Flooring before adding the half keeps the left, top and bottom edges on half units for a
  // whole-numbered origin: a height of 20 gives 2.5, floored to 2, then 2.5 again.
  const QRectF box(x + 0.5, y + std::floor((frame.height() - 15) * 0.5) + 0.5, 15.5, 15);
  const QPainterPath boxPath = roundedRectPath(box, 4, 4);
  fillPath(ctx, boxPath, selected ? mainGreen : white100);
  // Selection wins over highlight, so a selected box looks the same whether highlighted or not.
  strokePath(ctx, boxPath, strokePen(selected ? mainGreen : highlight ? mainBlue100 : mainBlue40));
  if (selected) {
    // In a flipped button the middle point is the lowest and the three points read as a tick.
    const qreal bx = box.x();
    const qreal by = box.y();
    strokePath(ctx, polylinePath({{bx + 3.5, by + 7}, {bx + 6.5, by + 10}, {bx + 11.5, by + 5}}),
               leftPanelRoundPen(white100, 1));
  }
  // The title starts 24 units in, and its width is rounded to a whole number: a frame 98 wide
  // leaves 74, which becomes 70.
  const QRectF titleBox(x + 24, y + std::floor((frame.height() - 16) * 0.5 + 0.5),
                        std::floor((frame.width() - 24) * 0.94595 + 0.5), 16);
  // A frame about 24 wide or narrower has no room for the title, and then the box is drawn alone.
  if (titleBox.width() > 0) {
    drawTextBlock(ctx, titleBox, TextAlign::left, fontNamed(QStringLiteral("NunitoSans-Regular"), kLabelFontSize),
                  black100, title, -2);
  }
}

LazyImage StyleKitBrevast::imageOfUpgradeButtonCanvasWithMainGreen(const QColor& mainGreen, const QColor& black10,
                                                                   const QColor& white100, const QString& title,
                                                                   bool highlight) {
  // The size must match the one the routine gives its Canvas. The three colours share a type, so
  // their order has to follow the routine's parameters; a swap would still compile.
  return routineImage({242, 48}, false, &drawUpgradeButtonCanvasWithFrame,
                      kArtworkAspectFit, mainGreen, black10, white100, title, highlight);
}

LazyImage StyleKitBrevast::imageOfRemoveBackgroundCanvasWithWhite100(const QColor& white100) {
  return routineImage({24, 24}, false, &drawRemoveBackgroundCanvasWithFrame, kArtworkAspectFit, white100);
}

LazyImage StyleKitBrevast::imageOfCheckmarkCanvasWithMainGreen(const QColor& mainGreen) {
  return routineImage({24, 24}, false, &drawCheckmarkCanvasWithFrame, kArtworkAspectFit, mainGreen);
}

}  // namespace tessivo
