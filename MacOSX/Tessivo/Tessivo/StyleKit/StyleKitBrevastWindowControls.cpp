// The main panel's tabs and window controls: the sign-in canvas, the left-panel row, the four tab
// icons, chevron and cross, the maker's logo, the minimise and close buttons and the question mark.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <array>
#include <cmath>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// Paints small vector artwork of the main panel in fixed design units, with y growing upwards.
// Apart from the sign-in canvas, a routine opens a Canvas over the caller's frame with its design
// size, leaves at once if that tests false, and then draws in design coordinates whatever size the
// frame has. The tab icons start from a shared plate that also decides their glyph colour, and the
// two window buttons share a rimmed disc. The image functions at the end hand a drawing routine,
// its design size and its arguments to routineImage.
const QColor kMinimizeAmber = QColor::fromRgbF(0.965f, 0.757f, 0.31f, 1);
const QColor kMinimizeAmberRim = QColor::fromRgbF(0.847f, 0.639f, 0.267f, 1);
const QColor kCloseButtonRim = QColor::fromRgbF(0.824f, 0.31f, 0.267f, 1);
const QColor kWindowButtonInactiveGrey = QColor::fromRgbF(0.302f, 0.302f, 0.314f, 1);

// The tabs' rounded plate; returns the glyph colour for the state.
QColor paintTabPlate(const Ctx& ctx, bool active, const QColor& mainBlue100, const QColor& white100,
                     const QColor& mainBlue6) {
  // The flag swaps figure and ground: active gives a mainBlue100 plate with a white100 glyph,
  // otherwise a mainBlue6 plate with a mainBlue100 glyph. A caller that drew its glyph in a fixed
  // mainBlue100 would lose it on the active plate.
  fillPath(ctx, roundedRectPath({0, 0, 32, 32}, 8, 8), active ? mainBlue100 : mainBlue6);
  return active ? white100 : mainBlue100;
}

// The window buttons' disc, filled and then edged by its rim.
void paintWindowButtonDisc(const Ctx& ctx, const QColor& fill, const QPen& rim) {
  // The oval runs from 0.25 to 11.75, so a rim 0.5 wide, centred on that path, reaches exactly 0
  // and 12 and is not cut by the 12 x 12 canvas.
  const QPainterPath disc = ellipsePath({0.25, 0.25, 11.5, 11.5});
  // The fill goes first because the inner half of the rim lies over the disc; in the other order
  // the fill would cover it.
  fillPath(ctx, disc, fill);
  strokePath(ctx, disc, rim);
}

}  // namespace

// Places the logo in the frame's own coordinates, without a Canvas, so it keeps 93 x 57 whatever
// the frame's size. For a frame 293 wide at x = 0 the left edge is floor(200 * 0.50242 + 0.5) =
// 100.
void StyleKitBrevast::drawLoginCanvasWithFrame(const Ctx& ctx, QRectF frame) {
  // Centred across, hanging 52 below the top edge; only the horizontal place is rounded.
  const QRectF group(frame.x() + std::floor((frame.width() - 93) * 0.50242 + 0.5), frame.y() + frame.height() - 109,
                     93, 57);
  // There is no Canvas here to test, so the context and the computed place are checked by hand; a
  // NaN or infinite frame ends up in the group and is caught.
  if (!ctx.usable() || !isFinite(group)) {
    return;
  }
  const Group logo(ctx, group);
  drawLogoLoginCanvasWithFrame(ctx, logo.frame(), kArtworkStretch);
}

void StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                       const QColor& black3, const QColor& white100,
                                                       const QColor& black80, const QString& title, bool selected) {
  // Design space of the row. The text box below spans y 24 to 46 of 70, which leaves 24 above and
  // below, and starts at x = 78, so the space to its left stays plain background.
  const Canvas canvas(ctx, frame, resizing, {284, 70});
  if (!canvas) {
    return;
  }
  fillPath(ctx, rectPath({0, 0, 284, 70}), selected ? white100 : black3);
  drawTextBlock(ctx, {78, 24, 199, 22}, TextAlign::left, fontNamed(QStringLiteral("Roboto-Regular"), 18), black80,
                title, 2);
}

void StyleKitBrevast::drawRedevurWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100,
                                           const QColor& white100, const QColor& mainBlue6, bool highlight,
                                           bool selected) {
  const Canvas canvas(ctx, frame, resizing, {32, 32});
  if (!canvas) {
    return;
  }
  // Highlight and selection look the same: either one turns the plate active.
  const QColor glyph = paintTabPlate(ctx, highlight || selected, mainBlue100, white100, mainBlue6);
  fillPath(ctx, ellipsePath({13.5, 21, 5, 5}), glyph);

  // One closed outline mirrored about x = 16: a stem 5 wide that opens into a part 10 wide with
  // two rounded corners. A point at x has its partner at 32 - x, for example 14.33 and 17.67, so
  // move both together.
  QPainterPath body = newPath();
  body.moveTo(17.67, 6);
  body.lineTo(14.33, 6);
  body.cubicTo(13.87, 6, 13.5, 6.37, 13.5, 6.83);
  body.lineTo(13.5, 11.83);
  body.lineTo(11, 11.83);
  body.lineTo(11, 16.83);
  body.cubicTo(11, 18.21, 12.12, 19.33, 13.5, 19.33);
  body.lineTo(18.5, 19.33);
  body.cubicTo(19.88, 19.33, 21, 18.21, 21, 16.83);
  body.lineTo(21, 11.83);
  body.lineTo(18.5, 11.83);
  body.lineTo(18.5, 6.83);
  body.cubicTo(18.5, 6.37, 18.13, 6, 17.67, 6);
  body.closeSubpath();
  fillPath(ctx, body, glyph);
}

void StyleKitBrevast::drawEffectsWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40,
                                           const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6,
                                           bool highlight, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {32, 32});
  if (!canvas) {
    return;
  }
  const QColor glyph = paintTabPlate(ctx, highlight || selected, mainBlue100, white100, mainBlue6);

  // An eight-cornered star around the origin, with tips 2.45 out and notches about 1 out. Being
  // centred on the origin lets the loop place it by moving and turning the painter alone.
  const QPainterPath sparkle = polygonPath(
      {{0, 2.45}, {0.71, 0.71}, {2.45, 0}, {0.71, -0.71}, {0, -2.45}, {-0.71, -0.71}, {-2.45, 0}, {-0.71, 0.71}});
  for (const QPointF centre : {QPointF(12.75, 20.85), QPointF(22.25, 20.85), QPointF(22.25, 11.35)}) {
    // Restores the painter at the end of each pass; without it the second star would be placed
    // relative to the first one's moved and turned axes.
    const StateScope turned(ctx);
    // Moving before turning makes the star spin about its own centre. The other order would swing
    // the centre itself around the canvas origin.
    ctx.painter->translate(centre);
    // QPainter::rotate takes degrees, hence the conversion: 0.78627 radians is about 45.05
    // degrees, which puts the tips on the diagonals.
    ctx.painter->rotate(qRadiansToDegrees(0.7862708280234454));
    // The stars keep mainBlue40 in both states; only the plate and the two wand pieces change
    // colour.
    fillPath(ctx, sparkle, mainBlue40);
  }

  // The tip and the stick are separate shapes whose facing edges run parallel, from (18.34, 16)
  // and from (17.5, 15.15). That leaves a slot about 1.2 wide through which the plate shows.
  fillPath(ctx, polygonPath({{18.34, 16}, {20.26, 17.92}, {17.94, 20.28}, {16, 18.34}, {18.34, 16}}), glyph);  // tip
  fillPath(ctx, polygonPath({{15.16, 17.49}, {8, 10.35}, {10.36, 8}, {17.5, 15.15}, {15.16, 17.49}}), glyph);  // stick
}

void StyleKitBrevast::drawSettingsWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40,
                                            const QColor& mainBlue100, const QColor& white100,
                                            const QColor& mainBlue6, bool highlight, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {32, 32});
  if (!canvas) {
    return;
  }
  // The returned glyph colour goes unused, because the nested icon takes the palette colours
  // itself.
  paintTabPlate(ctx, highlight || selected, mainBlue100, white100, mainBlue6);
  // The tools stay plain whatever the tab's state: only the plate follows the flags.
  const Group tools(ctx, {8.02, 8.02, 16, 16}, Group::Mirror::vertical);
  drawQuickActionSettingIconCanvasWithFrame(ctx, tools.frame(), kArtworkStretch, mainBlue40, mainBlue100,
                                            white100, false, false);
}

void StyleKitBrevast::drawRecordWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40,
                                          const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6,
                                          bool highlight, bool selected) {
  const Canvas canvas(ctx, frame, resizing, {32, 32});
  if (!canvas) {
    return;
  }
  const QColor glyph = paintTabPlate(ctx, highlight || selected, mainBlue100, white100, mainBlue6);
  // The pen is centred on a circle of radius 9, so the ring covers radii 8 to 10 around (16, 16).
  // The dot below has radius 3 and the same centre, and it alone follows the glyph colour.
  strokePath(ctx, ellipsePath({7, 7, 18, 18}), strokePen(mainBlue40, 2));
  fillPath(ctx, ellipsePath({13, 13, 6, 6}), glyph);
}

void StyleKitBrevast::drawAngleRightWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing) {
  const Canvas canvas(ctx, frame, resizing, {12, 12});
  if (!canvas) {
    return;
  }
  // An open line through three points: closing it would add an upright stroke from (4, 10) back to
  // (4, 2) and turn the chevron into a triangle.
  strokePath(ctx, polylinePath({{4, 2}, {8, 6}, {4, 10}}),
             strokePen(kArtworkGreyBlue, 1, Qt::RoundCap, Qt::RoundJoin, 4));
}

void StyleKitBrevast::drawCloseWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100) {
  const Canvas canvas(ctx, frame, resizing, {12, 12});
  if (!canvas) {
    return;
  }
  // Both arms go into one path and are stroked together. Two separate strokes in a translucent
  // black100 would darken the crossing at (6, 6).
  QPainterPath cross = polylinePath({{9, 9}, {3, 3}});
  addPolyline(cross, {{3, 9}, {9, 3}});
  strokePath(ctx, cross, strokePen(black100, 1, Qt::RoundCap, Qt::RoundJoin, 4));
}

void StyleKitBrevast::drawVelmoraLogoWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                               const QColor& mainBlue100) {
  const Canvas canvas(ctx, frame, resizing, {24, 24});
  if (!canvas) {
    return;
  }
  struct Figure {
    qreal left;
    qreal alpha;
  };
  // Three copies 6 wide and 2 apart, at 1, 9 and 17, fill x 1 to 23 of the 24 units and leave a
  // margin of 1 on both sides. Opacity rises from left to right.
  for (const Figure figure : {Figure{1, 0.3}, Figure{9, 0.6}, Figure{17, 1}}) {
    const qreal x0 = figure.left;
    QPainterPath body = newPath();
    // The body's lower edge slants from y 4 up to 8.44 and its upper edge dips from 13.28 to 13 in
    // the middle. The head starts at 14, so the two never overlap and fading them separately shows
    // no darker seam.
    body.moveTo(x0, 13.28);
    body.lineTo(x0, 4);
    body.lineTo(x0 + 6, 8.44);
    body.lineTo(x0 + 6, 13.28);
    body.cubicTo(x0 + 5.03, 13.1, x0 + 4.03, 13, x0 + 3, 13);
    body.cubicTo(x0 + 1.97, 13, x0 + 0.97, 13.1, x0, 13.28);
    body.closeSubpath();
    const QPainterPath head = ellipsePath({x0, 14, 6, 6});
    if (figure.alpha >= 1) {
      fillPath(ctx, body, mainBlue100);
      fillPath(ctx, head, mainBlue100);
      continue;
    }
    // Body and head each fade in a state of their own.
    for (const QPainterPath* part : std::array<const QPainterPath*, 2>{&body, &head}) {
      // The scope keeps the alpha from leaking: the opaque figure sets none of its own and would
      // come out faded if an earlier value remained.
      const StateScope translucent(ctx);
      setAlpha(ctx, figure.alpha);
      fillPath(ctx, *part, mainBlue100);
    }
  }
}

void StyleKitBrevast::drawMinimizeButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                  const QColor& black100, bool highlight, bool buttonInactive) {
  const Canvas canvas(ctx, frame, resizing, {12, 12});
  if (!canvas) {
    return;
  }
  // An inactive button changes its fill to grey but keeps the amber rim.
  paintWindowButtonDisc(ctx, buttonInactive ? kWindowButtonInactiveGrey : kMinimizeAmber,
                        strokePen(kMinimizeAmberRim, 0.5, Qt::RoundCap));
  if (!buttonInactive && highlight) {
    // Flat caps end the dash exactly at 2.5 and 9.5; round or square ones would lengthen it by 0.5
    // at both ends.
    strokePath(ctx, polylinePath({{2.5, 6}, {9.5, 6}}), strokePen(black100, 1, Qt::FlatCap, Qt::RoundJoin, 4));
  }
}

void StyleKitBrevast::drawCloseButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100,
                                               const QColor& mainRed, bool highlight, bool buttonInactive) {
  const Canvas canvas(ctx, frame, resizing, {12, 12});
  if (!canvas) {
    return;
  }
  paintWindowButtonDisc(ctx, buttonInactive ? kWindowButtonInactiveGrey : mainRed, strokePen(kCloseButtonRim, 0.5));
  if (!buttonInactive && highlight) {
    // The 12-unit cross is stretched into a 10-unit square set in by 1, so its arms run from 1 + 3
    // * 10 / 12 = 3.5 to 8.5 and its line becomes about 0.83 wide.
    const Group cross(ctx, {1, 1, 10, 10});
    drawCloseWithFrame(ctx, cross.frame(), kArtworkStretch, black100);
  }
}

void StyleKitBrevast::drawHelpCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black60) {
  const Canvas canvas(ctx, frame, resizing, {6, 10});
  if (!canvas) {
    return;
  }
  QPainterPath mark = newPath();
  // The hook and its stem.
  mark.moveTo(3.2, 9.2);
  // The outline goes down the left end, back along the inner edge, down to the stem's foot and up
  // the outer edge to the start. Its thickness stays near 0.82: 1.57 - 0.76 at the left end, 3.61
  // - 2.79 at the stem.
  mark.cubicTo(1.86, 9.2, 0.76, 8.07, 0.76, 6.68);
  mark.lineTo(1.57, 6.68);
  mark.cubicTo(1.57, 7.61, 2.3, 8.36, 3.2, 8.36);
  mark.cubicTo(4.1, 8.36, 4.83, 7.61, 4.83, 6.68);
  mark.cubicTo(4.83, 5.98, 4.4, 5.55, 3.92, 5.05);
  mark.cubicTo(3.39, 4.51, 2.79, 3.91, 2.79, 2.9);
  mark.lineTo(3.61, 2.9);
  mark.cubicTo(3.61, 3.55, 4.01, 3.97, 4.49, 4.45);
  mark.cubicTo(5.03, 5, 5.64, 5.62, 5.64, 6.68);
  mark.cubicTo(5.64, 8.07, 4.55, 9.2, 3.2, 9.2);
  mark.closeSubpath();
  // Shares the stem's x range, 2.79 to 3.61, and ends 1.26 below its foot, so moving one means
  // moving the other.
  addPolygon(mark, {{2.79, 1.64}, {2.79, 0.79}, {3.61, 0.79}, {3.61, 1.64}, {2.79, 1.64}});  // the dot
  fillPath(ctx, mark, black60);
}

// The size repeats the Canvas size inside the drawing routine, so change both together. Arguments
// after the resizing mode follow the order of that routine's parameters after `resizing`; the
// functions below keep the same pattern.
LazyImage StyleKitBrevast::imageOfCloseWithBlack100(const QColor& black100) {
  return routineImage({12, 12}, false, &drawCloseWithFrame, kArtworkAspectFit, black100);
}

LazyImage StyleKitBrevast::imageOfVelmoraLogoWithMainBlue100(const QColor& mainBlue100) {
  return routineImage({24, 24}, false, &drawVelmoraLogoWithFrame, kArtworkAspectFit, mainBlue100);
}

LazyImage StyleKitBrevast::imageOfMinimizeButtonWithBlack100(const QColor& black100, bool highlight,
                                                             bool buttonInactive) {
  return routineImage({12, 12}, false, &drawMinimizeButtonWithFrame,
                      kArtworkAspectFit, black100, highlight, buttonInactive);
}

LazyImage StyleKitBrevast::imageOfCloseButtonWithBlack100(const QColor& black100, const QColor& mainRed,
                                                          bool highlight, bool buttonInactive) {
  return routineImage({12, 12}, false, &drawCloseButtonWithFrame,
                      kArtworkAspectFit, black100, mainRed, highlight, buttonInactive);
}

LazyImage StyleKitBrevast::imageOfHelpCanvasWithBlack60(const QColor& black60) {
  return routineImage({6, 10}, false, &drawHelpCanvasWithFrame, kArtworkAspectFit, black60);
}

}  // namespace tessivo
