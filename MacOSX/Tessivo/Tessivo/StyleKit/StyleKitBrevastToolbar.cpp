// Key symbols, the close cross, the tools icon, and the toolbar, shortcut and quick-action faces.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <array>
#include <cmath>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// Builds an outline with one radius for both axes. The button faces below share it, and so do the
// two panels of the position icon, each passing its own radius.
QPainterPath toolbarRoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path = newPath();
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Leaves the path open, so a pen puts its cap on both ends. It suits stroking only, since a single
// line encloses no area to fill.
QPainterPath toolbarSegment(QPointF from, QPointF to) {
  QPainterPath path = newPath();
  path.moveTo(from);
  path.lineTo(to);
  return path;
}

// A rectangle wound counter-clockwise (y upward), to cut it out of a clockwise outline.
void addToolbarHole(QPainterPath& path, qreal left, qreal bottom, qreal right, qreal top) {
  // The corners run left to right along the bottom, then up, which opposes the clockwise body.
  // Inside a hole the two windings add up to zero and the path crosses itself twice, so the area
  // stays empty under a non-zero as well as an even-odd fill. That holds only while holes lie
  // inside the body and do not overlap each other.
  path.moveTo(left, bottom);
  path.lineTo(right, bottom);
  path.lineTo(right, top);
  path.lineTo(left, top);
  path.lineTo(left, bottom);
  path.closeSubpath();
}

// The gear of the mini-toolbar's active button: six teeth with flat, rounded tips and straight
// flanks on a curved rim, outline counter-clockwise, a clockwise hole in the middle.
QPainterPath toolbarGear() {
  const QPointF center(28, 28);
  constexpr qreal kRim = 8.78;
  constexpr qreal kBaseHalf = 2.3;
  constexpr qreal kTipHalf = 1.46;
  constexpr qreal kTipRounding = 0.45;
  // Half the angle a tooth takes up on the rim: asin(2.3 / 8.78) is about 15.2 degrees. With teeth
  // 60 degrees apart, about 29.6 degrees of bare rim remain between neighbours. kBaseHalf must
  // stay below kRim, or asin has no real result.
  const qreal baseAngle = std::asin(kBaseHalf / kRim);
  QPainterPath gear = newPath();
  bool started = false;
  // The angles must keep rising in even steps, because each pass joins its tooth to the one before
  // with a rim arc and the outline has to stay counter-clockwise.
  for (const qreal degrees : {-90.0, -30.0, 30.0, 90.0, 150.0, 210.0}) {
    const qreal angle = degrees * M_PI / 180;
    const QPointF along(std::cos(angle), std::sin(angle));
    // The tooth's direction turned a quarter counter-clockwise, which is the way the outline
    // travels. Subtracting it therefore gives the side met first and adding it the side met last.
    const QPointF across(-along.y(), along.x());
    // The upright teeth end at y 17 and 39; the slanted ones reach x 17 and 39 with a tip corner.
    const bool upright = std::abs(std::abs(degrees) - 90) < 1;
    // At -30 degrees a reach of 12 puts the tip's middle at x 28 + 10.39 = 38.39, and half the tip
    // width adds 1.46 * 0.5 = 0.73, so the corner comes to about 39.12 before rounding. An upright
    // tooth has its flat tip square to the axis, so 11 takes it straight to 28 + 11 = 39.
    const qreal reach = upright ? 11 : 12.0;
    const QPointF baseStart = center + QPointF(std::cos(angle - baseAngle), std::sin(angle - baseAngle)) * kRim;
    const QPointF baseEnd = center + QPointF(std::cos(angle + baseAngle), std::sin(angle + baseAngle)) * kRim;
    const QPointF tipStart = center + along * reach - across * kTipHalf;
    const QPointF tipEnd = center + along * reach + across * kTipHalf;
    if (!started) {
      gear.moveTo(baseStart);
      started = true;
    } else {
      // The bare rim between the previous tooth's baseEnd and this tooth's baseStart. The first
      // tooth has no predecessor, so it only sets the starting point and its arc is added after
      // the loop.
      outline::arcTo(gear, center, kRim, kRim, baseStart, false, 1);
    }
    // Gives the point a fixed distance from one point towards another. The two must differ, or the
    // division is by zero; here they are the ends of a flank, roughly 2.7 units apart on upright
    // teeth and 3.6 on slanted ones.
    const auto towards = [](QPointF from, QPointF to, qreal distance) {
      return from + (to - from) * (distance / std::hypot(to.x() - from.x(), to.y() - from.y()));
    };
    const QPointF flankIn = towards(tipStart, baseStart, kTipRounding);
    const QPointF flankOut = towards(tipEnd, baseEnd, kTipRounding);
    const QPointF tipIn = tipStart + across * kTipRounding;
    const QPointF tipOut = tipEnd - across * kTipRounding;
    gear.lineTo(flankIn);
    // Control points two thirds of the way to the sharp corner make this cubic equal to a
    // quadratic curve with the corner as its single control point. The rounding starts and ends
    // 0.45 from the corner, which leaves 2.92 - 0.9 = 2.02 of flat tip.
    gear.cubicTo(flankIn + (tipStart - flankIn) * 2 / 3, tipIn + (tipStart - tipIn) * 2 / 3, tipIn);
    gear.lineTo(tipOut);
    gear.cubicTo(tipOut + (tipEnd - tipOut) * 2 / 3, flankOut + (tipEnd - flankOut) * 2 / 3, flankOut);
    gear.lineTo(baseEnd);
  }
  // Element 0 is the first tooth's baseStart, so this arc fills the last gap. With closeSubpath
  // alone that gap would be a straight chord instead of curved rim.
  outline::arcTo(gear, center, kRim, kRim, gear.elementAt(0), false, 1);
  gear.closeSubpath();
  outline::addEllipse(gear, center, 3.9, 3.67, true);
  return gear;
}

}  // namespace

void StyleKitBrevast::drawCommandCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                 const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {12, 12});
  if (!canvas) {
    return;
  }
  // The sign's rims run a hair past the cell; the clip and the layer keep every pixel inside it.
  const QRectF cell(0, 0, 12, 12);
  // Declared before the layer and so destroyed after it: the layer ends while the clip is still in
  // force, and only then is the painter's state restored.
  const StateScope state(ctx);
  canvas.painter().setClipRect(cell, Qt::IntersectClip);
  const TransparencyLayer layer(ctx, cell);
  // Falls back to drawing straight into the caller's context when the layer offers no usable one,
  // so the sign still appears.
  const Ctx& target = layer.ctx().usable() ? layer.ctx() : ctx;
  // The target may use another painter than the one clipped above, so it gets the clip too. On the
  // same painter, intersecting with the same cell again changes nothing.
  target.painter->setClipRect(cell, Qt::IntersectClip);
  fillPath(target, outline::commandSymbol(), white100);
}

void StyleKitBrevast::drawOptionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  // Flat caps end the lines exactly at x 2 and 14. The horizontal runs are centred on half units,
  // so a line at 12.5 fills the row from 12 to 13 instead of straddling two rows.
  const QPen pen = strokePen(white100, 1, Qt::FlatCap, Qt::MiterJoin, 4);
  QPainterPath bent = newPath();
  bent.moveTo(2, 12.5);
  bent.lineTo(6, 12.5);
  bent.lineTo(8, 3.5);
  bent.lineTo(14, 3.5);
  strokePath(ctx, bent, pen);
  strokePath(ctx, toolbarSegment({10, 12.5}, {14, 12.5}), pen);
}

void StyleKitBrevast::drawCloseCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed) {
  const Canvas canvas(ctx, frame, resizing, {10, 10});
  if (!canvas) {
    return;
  }
  // The strokes cross at (5, 5.5), half a unit above the cell's centre.
  const QPen pen = strokePen(mainRed, 1, Qt::RoundCap, Qt::RoundJoin, 4);
  strokePath(ctx, toolbarSegment({9, 9.5}, {1, 1.5}), pen);
  strokePath(ctx, toolbarSegment({9.5, 1}, {1.5, 9}), pen);
}

void StyleKitBrevast::drawQuickActionSettingIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                                const QColor& mainBlue40, const QColor& mainBlue100,
                                                                const QColor& white100, bool highlight, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  // The screwdriver's handle: a half circle about (13.17, 13.74) in eight curves, clockwise.
  QPainterPath handle = newPath();
  handle.moveTo(11.29, 8.66);
  handle.lineTo(8.24, 12);
  handle.lineTo(11.58, 15.34);
  const QPointF hub(13.17, 13.74);
  for (const QPointF& to :
       {QPointF(12.31, 15.83), QPointF(13.18, 16), QPointF(14.04, 15.83), QPointF(14.77, 15.34), QPointF(15.26, 14.61),
        QPointF(15.43, 13.74), QPointF(15.26, 12.88), QPointF(14.77, 12.15)}) {
    // Each arc continues from the path's current point, about 22.5 degrees per step, so the points
    // must stay in this order and at a distance of 2.26 from the hub.
    outline::arcTo(handle, hub, 2.26, 2.26, to, true, 1);
  }
  handle.lineTo(11.29, 8.66);
  handle.closeSubpath();
  fillPath(ctx, handle, mainBlue40);

  // The screwdriver comes in two pieces that stop short of the wrench on either side. At x 4.83
  // the blade's corner is at y 7 and the wrench's edge at about 8.45, a gap of roughly one unit
  // measured square to the edge. Moving either shape changes that gap.
  QPainterPath blade = newPath();
  blade.moveTo(6.5, 5.48);
  blade.lineTo(1.6, 0.57);
  blade.lineTo(0, 2.16);
  blade.lineTo(4.83, 7);
  blade.lineTo(6.5, 5.48);
  blade.closeSubpath();
  fillPath(ctx, blade, mainBlue40);

  // The wrench over both, clockwise: the jaw's square notch, the rounded head, the handle to the
  // upper left and its flat end (six straight edges, fourteen curves).
  QPainterPath wrench = newPath();
  wrench.moveTo(15.77, 2.36);
  wrench.lineTo(13.84, 4.29);
  wrench.lineTo(11.71, 2.16);
  wrench.lineTo(13.64, 0.23);
  wrench.cubicTo(13.48, 0.07, 13.27, 0.04, 13.05, 0.04);
  wrench.cubicTo(12.68, 0.04, 12.33, 0.09, 11.99, 0.17);
  wrench.cubicTo(11.65, 0.26, 11.31, 0.39, 11.0, 0.55);
  wrench.cubicTo(10.45, 0.86, 10.02, 1.32, 9.75, 1.85);
  wrench.cubicTo(9.45, 2.45, 9.2, 3.6, 9.19, 4.47);
  wrench.lineTo(0.35, 12.53);
  wrench.cubicTo(0.18, 12.69, 0.06, 12.86, 0.03, 13.05);
  wrench.cubicTo(-0.01, 13.45, 0.08, 13.82, 0.31, 14.07);
  wrench.lineTo(1.93, 15.69);
  wrench.cubicTo(2.18, 15.93, 2.45, 16.0, 2.8, 16.0);
  wrench.cubicTo(3.08, 16.0, 3.3, 15.85, 3.47, 15.65);
  wrench.lineTo(11.53, 6.81);
  wrench.cubicTo(12.1, 7.1, 12.8, 7.12, 13.4, 6.95);
  wrench.cubicTo(13.78, 6.83, 14.1, 6.66, 14.38, 6.43);
  wrench.cubicTo(14.67, 6.21, 14.95, 5.93, 15.2, 5.6);
  wrench.cubicTo(15.6, 4.95, 15.92, 4.2, 15.95, 3.4);
  wrench.cubicTo(15.97, 2.95, 15.92, 2.55, 15.77, 2.36);
  wrench.closeSubpath();
  // Either flag alone turns the wrench white; the handle and blade keep mainBlue40 in both cases.
  fillPath(ctx, wrench, highlight || selected ? white100 : mainBlue100);
}

void StyleKitBrevast::drawShortcutButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                        const QColor& mainBlue100, const QColor& white100,
                                                        const QColor& mainBlue6, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {56, 40});
  if (!canvas) {
    return;
  }
  // The face and the keyboard switch colours together: mainBlue100 is the keyboard's colour
  // normally and the face's when highlighted. The face has to come first, as it shows through the
  // keys cut out below.
  fillPath(ctx, toolbarRoundedRect({0, 0, 56, 40}, 8), highlight ? mainBlue100 : mainBlue6);

  // A keyboard: the body clockwise, thirteen keys cut out of it.
  QPainterPath keyboard = newPath();
  keyboard.moveTo(36.23, 13.6);
  keyboard.lineTo(19.77, 13.6);
  keyboard.cubicTo(18.76, 13.6, 17.94, 14.42, 17.94, 15.42);
  keyboard.lineTo(17.94, 24.58);
  keyboard.cubicTo(17.94, 25.58, 18.76, 26.4, 19.77, 26.4);
  keyboard.lineTo(36.23, 26.4);
  keyboard.cubicTo(37.24, 26.4, 38.06, 25.58, 38.06, 24.58);
  keyboard.lineTo(38.06, 15.42);
  keyboard.cubicTo(38.06, 14.42, 37.24, 13.6, 36.23, 13.6);
  keyboard.closeSubpath();
  // Left and right edges of the five key columns. Keys and gaps are both about 1.83 wide, as in
  // 19.77 to 21.6 and then 21.6 to 23.43.
  constexpr std::array<std::array<qreal, 2>, 5> kKeyColumns{
      {{19.77, 21.6}, {23.43, 25.26}, {27.09, 28.91}, {30.74, 32.57}, {34.4, 36.23}}};
  for (const auto& row : {std::array<qreal, 2>{15.42, 17.24}, std::array<qreal, 2>{19.06, 20.88}}) {
    for (const auto& column : kKeyColumns) {
      addToolbarHole(keyboard, column[0], row[0], column[1], row[1]);
    }
  }
  // The upper row: a key, a wide key over the middle three columns, a key.
  for (const auto& span : {kKeyColumns[0], std::array<qreal, 2>{23.43, 32.57}, kKeyColumns[4]}) {
    addToolbarHole(keyboard, span[0], 22.7, span[1], 24.52);
  }
  fillPath(ctx, keyboard, highlight ? white100 : mainBlue100);
}

void StyleKitBrevast::drawAboutButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                     const QColor& mainBlue100, const QColor& white100,
                                                     const QColor& mainBlue6, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {56, 40});
  if (!canvas) {
    return;
  }
  fillPath(ctx, toolbarRoundedRect({0, 0, 56, 40}, 8), highlight ? mainBlue100 : mainBlue6);
  // The information glyph as drawn unflipped, so its letter stands on its head; always unhighlighted.
  const Group info(ctx, {18, 10, 20, 20});
  drawInfoImageCanvasWithFrame(ctx, info.frame(), kArtworkStretch, mainBlue100, white100, false);
}

void StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                                 const QColor& mainRed, const QColor& mainBlue100,
                                                                 const QColor& white100, bool buttonInactive) {
  const Canvas canvas(ctx, frame, resizing, {56, 56});
  if (!canvas) {
    return;
  }
  fillPath(ctx, toolbarRoundedRect({0, 0, 56, 56}, 8), white100);
  // The inactive state shows the gear and returns; otherwise the close cross is drawn. The gear's
  // coordinates already belong to this 56-unit canvas, so it needs no group, while the cross has
  // its own cell and does.
  if (buttonInactive) {
    fillPath(ctx, toolbarGear(), mainBlue100);
    return;
  }
  const Group cross(ctx, {24, 24, 9, 9});
  drawCloseCanvasWithFrame(ctx, cross.frame(), kArtworkStretch, mainRed);
}

void StyleKitBrevast::drawMiniToolbarButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                           const QColor& black60, const QColor& black3,
                                                           const QColor& white100, const QColor& mainBlue6,
                                                           const QString& title, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {81, 56});
  if (!canvas) {
    return;
  }
  const QColor& face = highlight ? mainBlue6 : white100;
  // The body runs a quarter unit past the canvas at the bottom and the top.
  QPainterPath body = newPath();
  body.addRect(QRectF(0, -0.25, 81, 56.5));
  fillPath(ctx, body, face);
  // The pen reaches 0.25 to each side of the outline. At the sides that puts half the border
  // inside the canvas, but at y -0.25 the line covers -0.5 to 0, so the bottom border, and
  // likewise the top one, lies wholly outside it.
  strokePath(ctx, body, strokePen(black3, 0.5));
  // The title band covers the inner half of the border beside it.
  QPainterPath band = newPath();
  band.addRect(QRectF(0, 30, 81, 22));
  // Must follow the border and precede the title: earlier, the border would be drawn over it, and
  // later, it would cover the text.
  fillPath(ctx, band, face);
  drawTextBlock(ctx, {0, 30, 81, 22}, TextAlign::center,
                fontNamed(QStringLiteral("NunitoSans-Regular"), kLabelFontSize), black60, title, -2);
}

void StyleKitBrevast::drawQuickActionPositionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                             const QColor& mainBlue100, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {22, 17});
  if (!canvas) {
    return;
  }
  // The frame overhangs the canvas by 0.28 on the right and 0.14 at the bottom, unclipped.
  fillPath(ctx, toolbarRoundedRect({0, -0.14, 22.28, 17.14}, 3), mainBlue100);
  // Painted second so that it lies on the larger panel. It spans x 9.25 to 19.13 and y 8.43 to
  // 14.54, towards the right and the high-y edge.
  fillPath(ctx, toolbarRoundedRect({9.25, 8.43, 9.88, 6.11}, 1.5), white100);
}

LazyImage StyleKitBrevast::imageOfQuickActionSettingIconCanvasWithMainBlue40(const QColor& mainBlue40,
                                                                             const QColor& mainBlue100,
                                                                             const QColor& white100, bool highlight,
                                                                             bool selected) {
  // The size repeats the routine's own canvas size, and the trailing arguments follow its
  // parameters after frame and resizing. Three colours and two flags sit side by side, so swapping
  // two of a kind would still compile and only show in the picture.
  return routineImage({16, 16}, true, &drawQuickActionSettingIconCanvasWithFrame,
                      kArtworkAspectFit, mainBlue40, mainBlue100, white100, highlight, selected);
}

LazyImage StyleKitBrevast::imageOfCloseCanvasWithMainRed(const QColor& mainRed) {
  return routineImage({10, 10}, false, &drawCloseCanvasWithFrame, kArtworkAspectFit, mainRed);
}

}  // namespace tessivo
