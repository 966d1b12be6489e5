// The redevur artworks: the position and preset cards under their titles, the preset tile and the
// standing and seated figures the preset card carries, and the two artworks' images.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// A ring: the outer circle and the inner one, to be filled under the even-odd rule.
QPainterPath redevurHead(QPointF center, qreal outer, qreal inner) {
  QPainterPath head = newPath();
  // Both ellipses run the same way round, so a winding fill would count 2 inside the inner one and
  // paint the hole shut.
  head.setFillRule(Qt::OddEvenFill);
  head.addEllipse(center, outer, outer);
  head.addEllipse(center, inner, inner);
  return head;
}

// The standing figure's body as a band 1 wide: the silhouette outside; inside, one contour that
// reaches into both arms and both legs, leaving a line between each arm and the torso below y 13.1
// and between the legs below y 7.91.
QPainterPath redevurStandingBody() {
  QPainterPath body = newPath();
  body.setFillRule(Qt::OddEvenFill);
  // Each entry is a corner and its radius, where 0 keeps the corner sharp. The point (6, 0.57)
  // between two sharp corners at y 0 is the small notch that parts the feet.
  outline::addRoundedPolygon(body, outline::kQuarterCircleRounding, {{{0.82, 17.22}, 3},
                                                                     {{11.18, 17.22}, 3},
                                                                     {{11.18, 6.91}, 1},
                                                                     {{9.15, 6.91}, 0},
                                                                     {{9.15, 0}, 1},
                                                                     {{6.6, 0}, 0},
                                                                     {{6, 0.57}, 0},
                                                                     {{5.4, 0}, 0},
                                                                     {{2.85, 0}, 1},
                                                                     {{2.85, 6.91}, 0},
                                                                     {{0.82, 6.91}, 1}});
  outline::addRoundedPolygon(body, outline::kQuarterCircleRounding, {{{1.82, 16.22}, 2},
                                                                     {{1.82, 7.91}, 0.5},
                                                                     {{2.85, 7.91}, 0},
                                                                     {{2.85, 13.1}, 0},
                                                                     {{3.85, 13.1}, 0},
                                                                     {{3.85, 1}, 0.5},
                                                                     {{5.5, 1}, 0},
                                                                     {{5.5, 7.91}, 0},
                                                                     {{6.5, 7.91}, 0},
                                                                     {{6.5, 1}, 0},
                                                                     {{8.15, 1}, 0.5},
                                                                     {{8.15, 13.1}, 0},
                                                                     {{9.15, 13.1}, 0},
                                                                     {{9.15, 7.91}, 0},
                                                                     {{10.18, 7.91}, 0.5},
                                                                     {{10.18, 16.22}, 2}});
  return body;
}

// The chair: the backrest bending into the seat, one band 1 wide with rounded ends.
QPainterPath redevurChair() {
  QPainterPath chair = newPath();
  const QPointF bend(5.84, 9.06);
  chair.moveTo(1.34, 13.9);
  chair.lineTo(1.34, 9.06);
  // The inner edge of the bend: 5.84 - 4.5 = 1.34 and 9.06 - 4.5 = 4.56, so the arc meets both
  // straight parts without a step. It turns the opposite way to the other three arcs, hence the
  // different flag.
  outline::arcTo(chair, bend, 4.5, 4.5, {5.84, 4.56}, false, 2);
  chair.lineTo(7.24, 4.56);
  // The seat's rounded end: the centre lies midway between the edges at 4.56 and 3.56, so a radius
  // of 0.5 joins them flush.
  outline::arcTo(chair, {7.24, 4.06}, 0.5, 0.5, {7.24, 3.56}, true, 2);
  chair.lineTo(5.84, 3.56);
  // The outer edge shares the centre of the inner one with a radius 1 larger, which keeps the band
  // 1 wide all through the bend and lands on x 5.84 - 5.5 = 0.34.
  outline::arcTo(chair, bend, 5.5, 5.5, {0.34, 9.06}, true, 2);
  chair.lineTo(0.34, 13.9);
  outline::arcTo(chair, {0.84, 13.9}, 0.5, 0.5, {1.34, 13.9}, true, 2);
  chair.closeSubpath();
  return chair;
}

// The seated figure facing right: the silhouette of torso, thigh and lower leg, and inside it the
// same outline 1 further in.
QPainterPath redevurSeatedBody() {
  QPainterPath body = newPath();
  body.setFillRule(Qt::OddEvenFill);
  // The torso is 8.29 - 3 = 5.29 wide and its upper radius, 2.645, is exactly half of that, so the
  // shoulders form one half circle. A wider torso needs a new radius to keep that shape.
  outline::addRoundedPolygon(body, outline::kQuarterCircleRounding, {{{3, 17.83}, 2.645},
                                                                     {{8.29, 17.83}, 2.645},
                                                                     {{8.29, 10.27}, 0.5},
                                                                     {{13.16, 10.27}, 1.5},
                                                                     {{13.16, 0}, 0.8},
                                                                     {{9.07, 0}, 0.8},
                                                                     {{9.07, 6.2}, 0},
                                                                     {{3, 6.2}, 1}});
  // The torso is 7.29 - 4 = 3.29 wide here, and half of it gives 1.645, again a full half circle
  // and 1 less than the outer radius. The other edges are also moved in by 1, such as the thigh's
  // 10.27 to 9.27 and 6.2 to 7.2.
  outline::addRoundedPolygon(body, outline::kQuarterCircleRounding, {{{4, 16.83}, 1.645},
                                                                     {{7.29, 16.83}, 1.645},
                                                                     {{7.29, 9.27}, 0},
                                                                     {{12.16, 9.27}, 0.5},
                                                                     {{12.16, 1}, 0},
                                                                     {{10.07, 1}, 0},
                                                                     {{10.07, 7.2}, 0.5},
                                                                     {{4, 7.2}, 0}});
  return body;
}

// Whether `rect` (current units) lies within reach of any device: a part far outside it is skipped,
// so that no position, however large, reaches the rasteriser's fixed-point range.
bool redevurWithinReach(const QPainter& painter, const QRectF& rect) {
  constexpr qreal kReach = 1 << 20;  // device pixels, far beyond any picture
  // The painter's current transform is used, so a caller has to apply its own translation before
  // asking.
  const QRectF onDevice = painter.combinedTransform().mapRect(rect);
  // The mapped rectangle is tested as well as the given one, because finite numbers can still
  // overflow in the transform. At one device pixel a unit the limit is 1048576: a marker for an
  // `iconType` of 200000 would start at 1599999.5 and is refused. A part that only straddles the
  // limit still counts as within reach.
  return isFinite(rect) && isFinite(onDevice) && onDevice.intersects(QRectF(-kReach, -kReach, 2 * kReach, 2 * kReach));
}

// A card with its title below it: the title in the system font, then the card routine in a
// vertically mirrored group.
template <typename DrawCard>
void drawRedevurArtwork(const Ctx& ctx, const QRectF& titleBox, const QRectF& cardGroup, const QColor& black60,
                        const QString& title, DrawCard drawCard) {
  // The title has to come before the group opens, or the mirroring meant for the card would turn
  // the text over too.
  drawTextBlock(ctx, titleBox, TextAlign::center, systemFontOfSize(kSystemFontSize), black60, title, 0.5);
  const Group group(ctx, cardGroup, Group::Mirror::vertical);
  drawCard(group.frame());
}

}  // namespace

// The group given to the card is 71 by 54, the position canvas's own size, so the stretch leaves
// the card unscaled; a change to one size must be made to the other. The card starts at y 28.5,
// which leaves 10.5 above the title's box.
void StyleKitBrevast::drawRedevurPositionWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainBlue40, const QColor& black60,
                                                   const QColor& mainBlue100, const QColor& white100,
                                                   const QString& title, qreal iconType, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {72, 82});
  if (!canvas) {
    return;
  }
  drawRedevurArtwork(ctx, {0, 0, 72, 18}, {0.5, 28.5, 71, 54}, black60, title, [&](const QRectF& card) {
    drawRedevurPositionCanvasWithFrame(ctx, card, kArtworkStretch, mainBlue40, mainBlue100, white100, iconType,
                                       highlight);
  });
}

// Works like drawRedevurPositionWithFrame, with a 115 by 79 group that equals the preset canvas's
// own size. The title stays in `black60` whatever `highlight` says, since that flag goes to the
// card routine alone.
void StyleKitBrevast::drawPositionPresetWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                  const QColor& mainBlue40, const QColor& black60,
                                                  const QColor& mainBlue100, const QColor& white100,
                                                  const QColor& mainBlue6, const QColor& mainBlue60,
                                                  const QString& title, qreal iconType, bool highlight,
                                                  QPointF redevurPresetStandIconLocation) {
  const Canvas canvas(ctx, frame, resizing, {116, 106});
  if (!canvas) {
    return;
  }
  drawRedevurArtwork(ctx, {1, 0, 115, 18}, {0.5, 26.5, 115, 79}, black60, title, [&](const QRectF& card) {
    drawPresetIconCanvasWithFrame(ctx, card, kArtworkStretch, mainBlue40, mainBlue100, white100, mainBlue6,
                                  mainBlue60, iconType, highlight, redevurPresetStandIconLocation);
  });
}

void StyleKitBrevast::drawRedevurPositionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                         const QColor& mainBlue40, const QColor& mainBlue100,
                                                         const QColor& white100, qreal iconType, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {71, 54});
  if (!canvas) {
    return;
  }
  // Inset by half a unit on each side, so that an outline up to 1 wide, centred on this edge,
  // stays inside the 71 by 54 canvas.
  const QPainterPath card = roundedRectPath({0.5, 0.5, 70, 53}, 8, 8);
  fillPath(ctx, card, highlight ? mainBlue100 : white100);
  strokePath(ctx, card, strokePen(highlight ? mainBlue100 : mainBlue40));
  // Every value moves the marker, 8 a unit; one that puts it out of any device's reach is not drawn.
  const QRectF marker(8 * iconType - 0.5, 30.5, 24, 16);
  // Values 1, 3 and 5 put the marker at x 7.5 to 31.5, 23.5 to 47.5 and 39.5 to 63.5: 7.5 from one
  // side, in the middle, and 7.5 from the other. Fractions fall in between. For NaN the check
  // fails and the card is left without a marker.
  if (redevurWithinReach(canvas.painter(), marker)) {
    fillPath(ctx, roundedRectPath(marker, 4, 4), highlight ? white100 : mainBlue40);
  }
}

// Paints back to front: the card, the tile, then the figure on the tile. `iconType` 1 stands and 2
// sits, by exact value; any other value leaves the tile empty. Called through
// drawPositionPresetWithFrame it runs in a mirrored group, so y here counts down from the card's
// upper edge as seen.
void StyleKitBrevast::drawPresetIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainBlue40, const QColor& mainBlue100,
                                                    const QColor& white100, const QColor& mainBlue6,
                                                    const QColor& mainBlue60, qreal iconType, bool highlight,
                                                    QPointF redevurPresetStandIconLocation) {
  const Canvas canvas(ctx, frame, resizing, {115, 79});
  if (!canvas) {
    return;
  }
  // Five curves a corner: the lower left one, mirrored about the card's middle lines for the others.
  const auto corner = [](QPainterPath& path, qreal sx, qreal sy, bool outward) {
    // Mirrors about (57.5, 39.5), the middle of 115 by 79. With `sx` -1 the x 12.69 becomes 57.5 +
    // 44.81 = 102.31, and with `sy` -1 the y 12.64 becomes 66.36; these are the ends the straight
    // edges below are written with.
    const auto at = [sx, sy](qreal x, qreal y) { return QPointF(57.5 + (x - 57.5) * sx, 39.5 + (y - 39.5) * sy); };
    struct Curve {
      QPointF c1, c2, end;
    };
    // From (0.5, 12.64) round to (12.69, 0.5).
    static constexpr QPointF kStart(0.5, 12.64);
    static const Curve kCurves[] = {{{0.5, 10.42}, {0.5, 8.79}, {0.61, 7.5}},
                                    {{0.71, 6.21}, {0.92, 5.31}, {1.31, 4.54}},
                                    {{2.02, 3.15}, {3.16, 2.02}, {4.56, 1.31}},
                                    {{5.33, 0.92}, {6.23, 0.71}, {7.52, 0.61}},
                                    {{8.82, 0.5}, {10.46, 0.5}, {12.69, 0.5}}};
    // Outward runs from the corner's end on the vertical edge to its end on the horizontal one,
    // starting at the path's current point, which must already be the mirrored `kStart`.
    if (outward) {
      for (const Curve& c : kCurves) {
        path.cubicTo(at(c.c1.x(), c.c1.y()), at(c.c2.x(), c.c2.y()), at(c.end.x(), c.end.y()));
      }
      return;
    }
    // The same corner run backwards, from its horizontal end to its vertical one.
    for (int i = 4; i >= 0; --i) {
      // A cubic run backwards swaps its control points and ends where the curve before it ended;
      // the first curve has none before it and ends at `kStart`.
      const QPointF end = i > 0 ? kCurves[i - 1].end : kStart;
      path.cubicTo(at(kCurves[i].c2.x(), kCurves[i].c2.y()), at(kCurves[i].c1.x(), kCurves[i].c1.y()),
                   at(end.x(), end.y()));
    }
  };
  QPainterPath card = newPath();
  card.moveTo(0.5, 12.64);
  corner(card, 1, 1, true);
  card.lineTo(102.31, 0.5);
  // One mirroring reverses the direction of travel, two restore it. So the corners with a single
  // -1 run backwards and the one with both runs forwards, which keeps the contour going one way
  // round. A wrong flag would join the curves to the far end of the corner and cross the outline.
  corner(card, -1, 1, false);
  card.lineTo(114.5, 66.36);
  corner(card, -1, -1, true);
  card.lineTo(12.69, 78.5);
  corner(card, 1, -1, false);
  card.lineTo(0.5, 12.64);
  card.closeSubpath();
  fillPath(ctx, card, highlight ? mainBlue100 : white100);
  strokePath(ctx, card, strokePen(highlight ? mainBlue100 : mainBlue40, 1, Qt::FlatCap, Qt::MiterJoin, 4));

  // The tile and its figure move together with the location; a location that is not a number, or
  // that puts them out of any device's reach, leaves them out.
  const QPointF location = redevurPresetStandIconLocation;
  // Tested before the translation, since a NaN or infinite offset would spoil the painter's whole
  // transform. The card is painted by then and stays.
  if (!std::isfinite(location.x()) || !std::isfinite(location.y())) {
    return;
  }
  // Keeps the translation from reaching the caller, on the early return below as well as at the
  // end.
  const StateScope moved(ctx);
  // A location of (0, 0) puts the 40 by 40 tile at x 0 to 40 and y 22 to 62 of the card.
  canvas.painter().translate(location.x(), location.y() + 22);
  if (!redevurWithinReach(canvas.painter(), {0, 0, 40, 40})) {
    return;
  }
  {
    // The extra braces end the tile's mirrored group before a figure's group opens, so the
    // figure's box is measured from the tile's corner and not from inside the mirrored tile.
    const Group tile(ctx, {0, 0, 40, 40}, Group::Mirror::vertical);
    drawRedevurPresetIconWithFrame(ctx, tile.frame(), kArtworkStretch, white100, mainBlue6, highlight);
  }
  if (iconType == 1) {
    // Centred on the tile: 14 + 12 + 14 and 8 + 24 + 8 both make 40. The mirroring cancels that of
    // the card's group, so the figure stands upright. The last argument is a plain true, so the
    // figure keeps `mainBlue100` whether or not the card is highlighted.
    const Group figure(ctx, {14, 8, 12, 24}, Group::Mirror::vertical);
    drawRedevurStandIconWithFrame(ctx, figure.frame(), kArtworkStretch, mainBlue100, mainBlue60, true);
  } else if (iconType == 2) {
    // The seated figure is 14 wide, so its margins are 13 to stay centred on the 40 wide tile.
    const Group figure(ctx, {13, 8, 14, 24}, Group::Mirror::vertical);
    drawRedevurSitIconWithFrame(ctx, figure.frame(), kArtworkStretch, mainBlue100, mainBlue60, true);
  }
}

void StyleKitBrevast::drawRedevurPresetIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                     const QColor& white100, const QColor& mainBlue6, bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {40, 40});
  if (!canvas) {
    return;
  }
  // White stands out on the highlighted card's `mainBlue100`, and `mainBlue6` on the plain white
  // card.
  fillPath(ctx, roundedRectPath({0, 0, 40, 40}, 8, 8), highlight ? white100 : mainBlue6);
}

void StyleKitBrevast::drawRedevurStandIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainBlue100, const QColor& mainBlue60,
                                                    bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {12, 24});
  if (!canvas) {
    return;
  }
  const QColor& color = highlight ? mainBlue100 : mainBlue60;
  // The ring reaches 20.93 + 3.07 = 24, the canvas's upper edge, and its lower end at 17.86 clears
  // the shoulders at 17.22.
  fillPath(ctx, redevurHead({6, 20.93}, 3.07, 2.07), color);
  fillPath(ctx, redevurStandingBody(), color);
}

void StyleKitBrevast::drawRedevurSitIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                  const QColor& mainBlue100, const QColor& mainBlue60,
                                                  bool highlight) {
  const Canvas canvas(ctx, frame, resizing, {14, 24});
  if (!canvas) {
    return;
  }
  const QColor& color = highlight ? mainBlue100 : mainBlue60;
  // The head again touches the upper edge, 21.26 + 2.74 = 24. Head, chair and body do not overlap,
  // so three separate fills keep a translucent colour even.
  fillPath(ctx, redevurHead({5.6, 21.26}, 2.74, 1.74), color);
  fillPath(ctx, redevurChair(), color);
  fillPath(ctx, redevurSeatedBody(), color);
}

// The size must match the canvas in drawRedevurPositionWithFrame for the aspect fit to leave it
// unscaled. The arguments follow that routine's parameters from `resizing` on; four neighbours are
// colours, so a swapped pair would still compile.
LazyImage StyleKitBrevast::imageOfRedevurPositionWithMainBlue40(const QColor& mainBlue40, const QColor& black60,
                                                                const QColor& mainBlue100, const QColor& white100,
                                                                const QString& title, qreal iconType,
                                                                bool highlight) {
  return routineImage({72, 82}, false, &drawRedevurPositionWithFrame,
                      kArtworkAspectFit, mainBlue40, black60, mainBlue100, white100, title, iconType, highlight);
}

// The same arrangement for drawPositionPresetWithFrame and its 116 by 106 canvas, with six colours
// in a row whose order must match the routine's.
LazyImage StyleKitBrevast::imageOfPositionPresetWithMainBlue40(const QColor& mainBlue40, const QColor& black60,
                                                               const QColor& mainBlue100, const QColor& white100,
                                                               const QColor& mainBlue6, const QColor& mainBlue60,
                                                               const QString& title, qreal iconType, bool highlight,
                                                               QPointF redevurPresetStandIconLocation) {
  return routineImage({116, 106}, false, &drawPositionPresetWithFrame,
                      kArtworkAspectFit, mainBlue40, black60, mainBlue100, white100, mainBlue6, mainBlue60, title,
                      iconType, highlight, redevurPresetStandIconLocation);
}

}  // namespace tessivo
