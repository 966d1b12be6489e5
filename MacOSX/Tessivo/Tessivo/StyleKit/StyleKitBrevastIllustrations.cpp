// Pictures rather than controls: the person illustration, the why-mirror picture that shows it twice
// under an arc arrow, the fixed progress bar, and the Google and Twitch sign-in marks.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// --- The illustration's backdrop: a large window onto a city, every shape at one tenth opacity. ---

// The window's outline: the sides bulge out to x -42.73 and 276.6 half way up, the top arches up to
// y 239.35 over the middle; the bottom is straight at y 0.
struct IllustrationWindow {
  static constexpr qreal kMiddleY = 120;
  static constexpr qreal kSideBulge = 6.73 / 14400;  // the sides come in 6.73 at the bottom
  static constexpr qreal kTopMiddleX = 116.935;
  static constexpr qreal kTopArch = 0.000614;

  static qreal left(qreal y) { return -42.73 + kSideBulge * (y - kMiddleY) * (y - kMiddleY); }
  static qreal right(qreal y) { return 276.6 - kSideBulge * (y - kMiddleY) * (y - kMiddleY); }
  static qreal top(qreal x) { return 239.35 - kTopArch * (x - kTopMiddleX) * (x - kTopMiddleX); }

  // A parabola's piece is exactly one quadratic curve; its control point lies on the tangent at the
  // start, half way along.
  static void sideTo(QPainterPath& path, qreal (*side)(qreal), qreal toY) {
    const QPointF from = path.currentPosition();
    const qreal slope = side == &left ? 2 * kSideBulge * (from.y() - kMiddleY) : -2 * kSideBulge * (from.y() - kMiddleY);
    const qreal half = (toY - from.y()) / 2;
    path.quadTo(from.x() + slope * half, from.y() + half, side(toY), toY);
  }
  static void topTo(QPainterPath& path, qreal toX) {
    const QPointF from = path.currentPosition();
    const qreal slope = -2 * kTopArch * (from.x() - kTopMiddleX);
    const qreal half = (toX - from.x()) / 2;
    path.quadTo(from.x() + half, from.y() + slope * half, toX, top(toX));
  }
  // Where a line from `start` along `direction` meets the top (a few steps of the fixed point).
  static QPointF meetTop(QPointF start, QPointF direction) {
    qreal s = 0;
    for (int i = 0; i < 32; ++i) {
      s = (top(start.x() + direction.x() * s) - start.y()) / direction.y();
    }
    return start + direction * s;
  }
  // Where the top meets a side.
  static QPointF topCorner(qreal (*side)(qreal)) {
    qreal x = side(230);
    for (int i = 0; i < 32; ++i) {
      x = side(top(x));
    }
    return {x, top(x)};
  }
};

// Sixteen panes: four columns split at the vertical gaps, four rows at the horizontal ones; above
// the upper gap the middle gap forks into two diagonal gaps that open towards the arch.
QPainterPath illustrationWindowPanes() {
  using W = IllustrationWindow;
  const qreal columns[4][2] = {{0, -22.92}, {-14.9, 85.57}, {93.58, 196.87}, {204.91, 0}};
  const qreal rows[3][2] = {{0, 79.94}, {81.36, 127.22}, {128.64, 176.87}};
  constexpr qreal kTopRowBottom = 178.28;
  constexpr qreal kFork = 200;
  QPainterPath panes = newPath();
  for (const auto& row : rows) {
    // The outer columns follow the curved sides.
    panes.moveTo(columns[0][1], row[0]);
    panes.lineTo(columns[0][1], row[1]);
    panes.lineTo(W::left(row[1]), row[1]);
    W::sideTo(panes, &W::left, row[0]);
    panes.closeSubpath();
    panes.addRect(QRectF(QPointF(columns[1][0], row[0]), QPointF(columns[1][1], row[1])));
    panes.addRect(QRectF(QPointF(columns[2][0], row[0]), QPointF(columns[2][1], row[1])));
    panes.moveTo(columns[3][0], row[0]);
    panes.lineTo(W::right(row[0]), row[0]);
    W::sideTo(panes, &W::right, row[1]);
    panes.lineTo(columns[3][0], row[1]);
    panes.closeSubpath();
  }
  // The top row, under the arch.
  const QPointF leftCorner = W::topCorner(&W::left);
  panes.moveTo(columns[0][1], kTopRowBottom);
  panes.lineTo(columns[0][1], W::top(columns[0][1]));
  W::topTo(panes, leftCorner.x());
  W::sideTo(panes, &W::left, kTopRowBottom);
  panes.closeSubpath();

  const QPointF forkLeft = W::meetTop({columns[1][1], kFork}, {-1, 1.6});
  panes.moveTo(columns[1][0], kTopRowBottom);
  panes.lineTo(columns[1][1], kTopRowBottom);
  panes.lineTo(columns[1][1], kFork);
  panes.lineTo(forkLeft);
  W::topTo(panes, columns[1][0]);
  panes.closeSubpath();

  const QPointF forkRight = W::meetTop({columns[2][0], kFork}, {1, 1.6});
  panes.moveTo(columns[2][0], kTopRowBottom);
  panes.lineTo(columns[2][0], kFork);
  panes.lineTo(forkRight);
  W::topTo(panes, columns[2][1]);
  panes.lineTo(columns[2][1], kTopRowBottom);
  panes.closeSubpath();

  const QPointF rightCorner = W::topCorner(&W::right);
  panes.moveTo(columns[3][0], kTopRowBottom);
  panes.lineTo(W::right(kTopRowBottom), kTopRowBottom);
  W::sideTo(panes, &W::right, rightCorner.y());
  W::topTo(panes, columns[3][0]);
  panes.closeSubpath();
  return panes;
}

// The right building's curved edge: a circle falling from the building's right side to where the
// lower window band ends.
constexpr QPointF kIllustrationEdgeCenter(165.0, 54.51);
constexpr qreal kIllustrationEdgeRadius = 31.88;

// Below the circle the edge runs on, from (166.08, 22.65) to the lowest band's foot at y 16.08.
void illustrationLowerEdge(QPainterPath& path) { path.cubicTo(163.6, 21.6, 161.6, 19.2, 160.4, 16.08); }

qreal illustrationEdgeX(qreal y) {
  const qreal dy = y - kIllustrationEdgeCenter.y();
  return kIllustrationEdgeCenter.x() + std::sqrt(std::max<qreal>(0, kIllustrationEdgeRadius * kIllustrationEdgeRadius - dy * dy));
}

// The right building's lower part: straight on three sides, its lower right corner rounded along
// the curved edge and then further down to the ground; its lower left corner rounded too.
QPainterPath illustrationRightBuilding() {
  QPainterPath building = newPath();
  building.moveTo(93.25, 80.57);
  building.lineTo(196.88, 80.57);
  building.lineTo(196.88, kIllustrationEdgeCenter.y());
  outline::arcTo(building, kIllustrationEdgeCenter, kIllustrationEdgeRadius, kIllustrationEdgeRadius,
                 {166.08, 22.65}, true, 4);
  illustrationLowerEdge(building);
  building.cubicTo(158.6, 11.4, 156.2, 6.6, 152.4, 3.9);
  building.cubicTo(149.6, 1.9, 146.2, 0.68, 142.5, 0.68);
  building.lineTo(104.73, 0.68);
  building.lineTo(99.2, 0.68);
  building.cubicTo(95.9, 0.68, 93.25, 3.1, 93.25, 6.2);
  building.lineTo(93.25, 27.4);
  building.lineTo(93.25, 41.9);
  building.lineTo(93.25, 80.57);
  building.closeSubpath();
  return building;
}

// A window band from x 149.1 to the building's curved edge, between `bottom` and `top`.
QPainterPath illustrationEdgeBand(qreal bottom, qreal top) {
  QPainterPath band = newPath();
  band.moveTo(149.1, bottom);
  band.lineTo(149.1, top);
  band.lineTo(illustrationEdgeX(top), top);
  outline::arcTo(band, kIllustrationEdgeCenter, kIllustrationEdgeRadius, kIllustrationEdgeRadius,
                 {illustrationEdgeX(bottom), bottom}, true, 2);
  band.closeSubpath();
  return band;
}

QPainterPath illustrationLowestBand() {
  QPainterPath band = polylinePath({{149.1, 16.08}, {149.1, 22.65}, {166.08, 22.65}});
  illustrationLowerEdge(band);
  band.closeSubpath();
  return band;
}

QPainterPath illustrationAntenna() {
  QPainterPath antenna = polylinePath({{39.31, 178.28}, {52.86, 178.28}, {52.86, 182.5}, {46.7, 182.5}, {46.7, 191}});
  // The tip's round top reaches y 195.09.
  antenna.cubicTo(47.5, 196.45, 44.68, 196.45, 45.48, 191);
  antenna.lineTo(45.48, 182.5);
  antenna.lineTo(39.31, 182.5);
  antenna.closeSubpath();
  return antenna;
}

QPainterPath illustrationLeftBuildingBody() {
  QPainterPath body = rectPath(QRectF(QPointF(6.63, 81.35), QPointF(85.57, 127.22)));
  // The lower part, its bottom left corner curved.
  addPolyline(body, {{-14.9, 79.94}, {85.57, 79.94}, {85.57, 0}, {12, 0}});
  body.cubicTo(-2, 0, -14.9, 10.5, -14.9, 26);
  body.closeSubpath();
  return body;
}

QPainterPath illustrationCurvedWindow() {
  QPainterPath window = polylinePath({{93.58, 11.88}, {104.73, 11.88}, {104.73, 0.69}, {99.2, 0.69}});
  window.cubicTo(96.1, 0.69, 93.58, 3.2, 93.58, 6.3);
  window.closeSubpath();
  return window;
}

// The 31 backdrop shapes in drawing order.
std::vector<QPainterPath> illustrationBackdrop() {
  std::vector<QPainterPath> shapes;
  shapes.reserve(31);
  shapes.push_back(illustrationWindowPanes());
  shapes.push_back(rectPath({93.6, 128.65, 20.8, 46.2}));
  shapes.push_back(polygonPath({{93.58, 127.22}, {93.58, 81.35}, {196.88, 81.35}, {196.88, 101.14},
                                {141.86, 101.14}, {141.86, 89.47}, {114.39, 89.47}, {114.39, 127.22}}));
  shapes.push_back(illustrationRightBuilding());
  shapes.push_back(illustrationAntenna());
  shapes.push_back(polygonPath({{6.63, 128.64}, {85.57, 128.64}, {85.57, 148}, {78, 148}, {78, 156}, {70, 156},
                                {70, 164}, {62, 164}, {62, 176.87}, {30, 176.87}, {30, 164}, {22, 164}, {22, 156},
                                {14, 156}, {14, 148}, {6.63, 148}, {6.63, 138}}));
  shapes.push_back(illustrationLeftBuildingBody());
  for (const QRectF& window : {QRectF(93.58, 147.48, 11.15, 14.5), QRectF(93.58, 128.61, 11.15, 3.35),
                               QRectF(93.58, 117.46, 11.15, 9.75), QRectF(93.58, 87.44, 11.15, 14.5),
                               QRectF(93.58, 57.43, 11.15, 14.5)}) {
    shapes.push_back(rectPath(window));
  }
  shapes.push_back(polygonPath({{93.25, 27.4}, {104.73, 27.4}, {104.73, 41.9}, {93.58, 41.9}}));
  shapes.push_back(illustrationCurvedWindow());
  shapes.push_back(polygonPath({{149.1, 81.35}, {196.88, 81.35}, {196.88, 82.42}, {149.1, 82.42}}));
  shapes.push_back(polygonPath({{149.1, 75.86}, {196.88, 75.86}, {196.88, 79.94}, {149.1, 79.94}}));
  shapes.push_back(rectPath({149.1, 55.93, 47.8, 6.55}));
  shapes.push_back(illustrationEdgeBand(36.01, 42.57));
  shapes.push_back(illustrationLowestBand());
  for (const qreal y : {113.3, 90.05, 66.8, 43.55, 20.3}) {
    for (const qreal x : {56.75, 20.85}) {
      shapes.push_back(rectPath({x, y, 9.4, 9.45}));
    }
  }
  shapes.push_back(polygonPath({{66.15, 0.41}, {66.15, 6.49}, {56.74, 6.49}, {56.74, 1.28}}));
  shapes.push_back(rectPath(QRectF(QPointF(258.21, 176.87), QPointF(273, 178.29))));
  return shapes;
}

// --- The person. ---

QPainterPath illustrationNeck() {
  QPainterPath neck = newPath();
  neck.moveTo(130.91, 89.53);
  neck.cubicTo(130.91, 89.53, 126.91, 70.45, 126.91, 68.44);
  neck.cubicTo(126.91, 66.43, 107.86, 57.38, 107.86, 57.38);
  neck.lineTo(90.83, 60.4);
  neck.lineTo(84.81, 78.48);
  neck.cubicTo(84.81, 78.48, 94.84, 93.55, 94.84, 99.58);
  neck.lineTo(130.91, 89.53);
  neck.closeSubpath();
  return neck;
}

// Shoulders sloping to both sides, a neckline dipping between them, straight across the bottom.
QPainterPath illustrationTorso() {
  QPainterPath torso = newPath();
  torso.moveTo(184, 0);
  torso.lineTo(14, 0);
  torso.lineTo(14, 18);
  torso.cubicTo(14, 44, 26, 62, 50, 72.5);
  torso.cubicTo(60, 77, 70, 79.6, 80, 81.2);
  torso.lineTo(89.05, 83);
  torso.cubicTo(96, 70, 118, 62, 129.01, 75.47);
  torso.lineTo(136, 74);
  torso.cubicTo(152, 70.5, 168, 62, 176, 48);
  torso.cubicTo(181.5, 38, 184, 28, 184, 18);
  torso.lineTo(184, 8);
  torso.lineTo(184, 0);
  torso.closeSubpath();
  return torso;
}

// A smooth closed outline through `points` (one curve between each two), fitted into `box`.
QPainterPath illustrationSmoothOutline(const std::vector<QPointF>& points, const QRectF& box) {
  QPainterPath path = newPath();
  const std::size_t count = points.size();
  path.moveTo(points[0]);
  for (std::size_t i = 0; i < count; ++i) {
    const QPointF p0 = points[(i + count - 1) % count];
    const QPointF p1 = points[i];
    const QPointF p2 = points[(i + 1) % count];
    const QPointF p3 = points[(i + 2) % count];
    path.cubicTo(p1 + (p2 - p0) / 6, p2 - (p3 - p1) / 6, p2);
  }
  path.closeSubpath();
  return outline::boxToBox(path.boundingRect(), box).map(path);
}

// The hair: a cap over the top of the head from the left temple, falling behind the right ear,
// with the fringe along the forehead.
QPainterPath illustrationHair() {
  return illustrationSmoothOutline({{82, 125}, {84, 150}, {100, 170}, {125, 175}, {148, 166}, {157, 140},
                                    {155, 110}, {146, 118}, {138, 146}, {105, 150}},
                                   QRectF(QPointF(80.62, 107.26), QPointF(157.9, 175.41)));
}

// --- The why-mirror picture's pixels. ---

// Pixels of one picture, kept for the few device transforms (scale, orientation, offset within a
// pixel) it is drawn at; what is drawn through it matches the picture painted directly.
class IllustrationPixelCache {
 public:
  using Paint = std::function<void(const Ctx&)>;

  // Paints `paint`, which covers `area` (current units), through the kept pixels where the painter
  // composites as the picture's own drawing would; directly otherwise.
  void draw(const Ctx& ctx, const QRectF& area, const Paint& paint) {
    if (!ctx.usable()) {
      return;
    }
    QPainter& outer = *ctx.painter;
    const QTransform toDevice = outer.combinedTransform();
    const QRectF onDevice = toDevice.mapRect(area);
    constexpr qreal kLargestSide = LazyImage::kLargestSide;
    if (outer.opacity() != 1 || outer.compositionMode() != QPainter::CompositionMode_SourceOver ||
        !toDevice.isInvertible() || !isFinite(onDevice) || onDevice.width() > kLargestSide ||
        onDevice.height() > kLargestSide || onDevice.isEmpty()) {
      paint(ctx);
      return;
    }
    const QRect pixels = onDevice.toAlignedRect();
    const QTransform local = toDevice * QTransform::fromTranslate(-pixels.x(), -pixels.y());
    QImage picture;  // shares the kept pixels; composited outside the lock
    {
      const std::lock_guard lock(mutex_);
      picture = pixelsFor(local, pixels.size(), outer.renderHints(), ctx.flipped, paint);
    }
    outer.save();
    // Device pixels one to one: a world transform undoing the view's (window, viewport, ratio).
    const QTransform view = outer.worldTransform().inverted() * toDevice;
    outer.setWorldTransform(view.inverted());
    outer.drawImage(QPointF(pixels.topLeft()), picture);
    outer.restore();
  }

 private:
  struct Entry {
    QTransform local;
    QPainter::RenderHints hints;
    QImage pixels;
  };
  static constexpr std::size_t kKept = 4;

  const QImage& pixelsFor(const QTransform& local, QSize size, QPainter::RenderHints hints, bool flipped,
                          const Paint& paint) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->local == local && it->hints == hints && it->pixels.size() == size) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().pixels;
      }
    }
    QImage pixels(size, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
      QPainter painter(&pixels);
      painter.setRenderHints(hints);
      painter.setTransform(local);
      paint(Ctx{&painter, flipped});
    }
    entries_.push_front(Entry{local, hints, std::move(pixels)});
    if (entries_.size() > kKept) {
      entries_.pop_back();
    }
    return entries_.front().pixels;
  }

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently drawn first
};

// --- The sign-in marks. ---

// The ring of the Google mark: about (8, 8), inner radius 4.33, outer 7.33.
constexpr QPointF kGoogleCenter(8, 8);
constexpr qreal kGoogleInner = 4.33;
constexpr qreal kGoogleOuter = 7.33;

// A piece of the ring: along the outer edge (counter-clockwise), straight in to the inner edge,
// back along it (clockwise), and straight out again.
QPainterPath googleRingPiece(QPointF outerFrom, QPointF outerTo, int outerCurves, QPointF innerFrom, QPointF innerTo,
                             int innerCurves) {
  QPainterPath piece = newPath();
  piece.moveTo(outerFrom);
  outline::arcTo(piece, kGoogleCenter, kGoogleOuter, kGoogleOuter, outerTo, false, outerCurves);
  piece.lineTo(innerFrom);
  outline::arcTo(piece, kGoogleCenter, kGoogleInner, kGoogleInner, innerTo, true, innerCurves);
  piece.closeSubpath();
  return piece;
}

// Over the top, from the slanted cut by the G's opening to the edge it shares with the yellow piece.
QPainterPath googleRedPiece() { return googleRingPiece({12.96, 13.39}, {1.43, 11.25}, 4, {3.89, 9.36}, {10.78, 11.32}, 3); }

QPainterPath googleYellowPiece() { return googleRingPiece({1.43, 11.25}, {1.43, 4.75}, 2, {3.89, 6.64}, {3.89, 9.36}, 2); }

QPainterPath googleBluePiece() {
  QPainterPath piece = newPath();
  piece.moveTo(15.03, 9.33);
  piece.lineTo(8.03, 9.33);
  piece.lineTo(8.03, 6.33);
  piece.lineTo(12, 6.33);
  piece.cubicTo(11.7, 5.5, 11.2, 4.8, 10.48, 4.28);
  piece.lineTo(12.92, 2.4);
  piece.cubicTo(14.8, 4.1, 15.5, 6.9, 15.03, 9.33);
  piece.closeSubpath();
  return piece;
}

QPainterPath googleGreenPiece() { return googleRingPiece({1.43, 4.75}, {12.92, 2.4}, 3, {10.48, 4.28}, {3.89, 6.64}, 3); }

}  // namespace

void StyleKitBrevast::drawIllustrationCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                      const QColor& mainBlue100, const QColor& mainBlue6,
                                                      const QColor& mainBlue60) {
  const Canvas canvas(ctx, frame, resizing, {190, 220});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 190, 220}, 10.19, 10.19), mainBlue6);
  // Each shape by itself at one tenth: where two overlap the backdrop is darker. No clip: the
  // window reaches well past the card.
  for (const QPainterPath& shape : illustrationBackdrop()) {
    const StateScope faint(ctx);
    setAlpha(ctx, 0.1);
    fillPath(ctx, shape, mainBlue100);
  }
  fillPath(ctx, illustrationNeck(), QColor::fromRgbF(0.976f, 0.859f, 0.796f, 1.0f));
  fillPath(ctx, illustrationTorso(), mainBlue60);
  {
    const StateScope face(ctx);
    canvas.painter().translate(115.85, 125.3);
    canvas.painter().rotate(-7.2);
    fillPath(ctx, ellipsePath({-34.35, -44.8, 68.7, 89.6}), QColor::fromRgbF(0.988f, 0.894f, 0.843f, 1.0f));
  }
  fillPath(ctx, illustrationHair(), QColor::fromRgbF(0.184f, 0.18f, 0.255f, 1.0f));
}

void StyleKitBrevast::drawMirrorArrowCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                     const QColor& mainBlue40) {
  const Canvas canvas(ctx, frame, resizing, {113, 24});
  if (!canvas) {
    return;
  }
  const QPen pen = strokePen(mainBlue40, 2, Qt::RoundCap, Qt::RoundJoin, 4);
  QPainterPath arc = newPath();
  arc.moveTo(2.7, 3.26);
  arc.cubicTo(17.34, 15.58, 36.24, 23, 56.87, 23);
  arc.cubicTo(77.5, 23, 96.4, 15.58, 111.04, 3.26);
  strokePath(ctx, arc, pen);
  strokePath(ctx, polylinePath({{1, 12.57}, {1, 1.4}, {12.17, 1.4}}), pen);
  strokePath(ctx, polylinePath({{100.83, 1.4}, {112, 1.4}, {112, 12.57}}), pen);
}

void StyleKitBrevast::drawWhyMirrorCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& mainBlue40, const QColor& mainBlue100,
                                                   const QColor& mainBlue6, const QColor& mainBlue60,
                                                   const QColor& black20) {
  const Canvas canvas(ctx, frame, resizing, {450, 284});
  if (!canvas) {
    return;
  }
  {
    const Group right(ctx, {260, 0, 190, 220});
    drawIllustrationCanvasWithFrame(ctx, right.frame(), kArtworkStretch, mainBlue100, mainBlue6, mainBlue60);
  }
  {
    const Group left(ctx, {0, 0, 190, 220}, Group::Mirror::horizontal);
    drawIllustrationCanvasWithFrame(ctx, left.frame(), kArtworkStretch, mainBlue100, mainBlue6, mainBlue60);
  }
  {
    const Group arrow(ctx, {166, 232.4, 113, 24});
    drawMirrorArrowCanvasWithFrame(ctx, arrow.frame(), kArtworkStretch, mainBlue40);
  }
  QPen separator = strokePen(black20, 2);
  setDashes(separator, {4, 4}, 0);
  strokePath(ctx, polylinePath({{224.5, 233.5}, {224.5, 0.5}}), separator);
}

void StyleKitBrevast::drawProgressCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                  const QColor& black100, const QColor& mainGreen,
                                                  const QColor& mainGreenLight, const QString& title) {
  const Canvas canvas(ctx, frame, resizing, {547, 18});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({1, 7, 498, 5}, 2.5, 2.5), mainGreenLight);
  // The design's filled length, whatever the title says.
  fillPath(ctx, roundedRectPath({1, 7, 106, 5}, 2.5, 2.5), mainGreen);
  drawTextBlock(ctx, {507, 2, 40, 13}, TextAlign::left, fontNamed(QStringLiteral("NunitoSans-Regular"), 12),
                black100, title, 1.5);
}

void StyleKitBrevast::drawGoogleIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  fillPath(ctx, googleRedPiece(), QColor::fromRgbF(0.851f, 0.31f, 0.239f, 1.0f));
  fillPath(ctx, googleYellowPiece(), QColor::fromRgbF(0.949f, 0.753f, 0.259f, 1.0f));
  fillPath(ctx, googleBluePiece(), QColor::fromRgbF(0.314f, 0.522f, 0.929f, 1.0f));
  fillPath(ctx, googleGreenPiece(), QColor::fromRgbF(0.341f, 0.655f, 0.361f, 1.0f));
}

void StyleKitBrevast::drawTwitchCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  const QColor purple = QColor::fromRgbF(0.392f, 0.255f, 0.647f, 1.0f);
  QPainterPath bubble = newPath();
  bubble.setFillRule(Qt::OddEvenFill);
  addPolygon(bubble, {{13.7, 7.54}, {11.42, 5.26}, {7.84, 5.26}, {5.88, 3.3}, {5.88, 5.26}, {2.95, 5.26},
                      {2.95, 14.7}, {13.7, 14.7}, {13.7, 7.54}});
  addPolygon(bubble, {{1.65, 16}, {1, 13.4}, {1, 1.67}, {3.93, 1.67}, {3.93, 0.05}, {5.56, 0.05}, {7.19, 1.67},
                      {9.79, 1.67}, {15, 6.88}, {15, 16}, {1.65, 16}});
  fillPath(ctx, bubble, purple);
  QPainterPath eyes = newPath();
  eyes.setFillRule(Qt::OddEvenFill);
  eyes.addRect(QRectF(QPointF(6.54, 8.19), QPointF(7.84, 12.09)));
  eyes.addRect(QRectF(QPointF(10.12, 8.19), QPointF(11.42, 12.09)));
  fillPath(ctx, eyes, purple);
}

LazyImage StyleKitBrevast::imageOfWhyMirrorCanvasWithMainBlue40(const QColor& mainBlue40, const QColor& mainBlue100,
                                                                const QColor& mainBlue6, const QColor& mainBlue60,
                                                                const QColor& black20) {
  auto cache = std::make_shared<IllustrationPixelCache>();
  return LazyImage({450, 284}, false,
                   [cache, mainBlue40, mainBlue100, mainBlue6, mainBlue60, black20](const Ctx& ctx, const QRectF&) {
                     cache->draw(ctx, {0, 0, 450, 284}, [&](const Ctx& target) {
                       drawWhyMirrorCanvasWithFrame(target, {0, 0, 450, 284}, kArtworkAspectFit, mainBlue40,
                                                    mainBlue100, mainBlue6, mainBlue60, black20);
                     });
                   });
}

}  // namespace tessivo
