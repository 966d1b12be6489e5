// Outlines shared by several artwork routines, built once and kept: they never change.
#include "StyleKit/ArtworkOutlines.h"

#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

#include "StyleKit/ArtworkContext.h"

namespace tessivo::outline {

namespace {

// A curve's control distance for a circular arc of `sweep` radians, per unit radius.
qreal outlineArcHandle(qreal sweep) { return 4.0 / 3.0 * std::tan(sweep / 4); }

QPointF outlineUnit(QPointF vector) {
  const qreal length = std::hypot(vector.x(), vector.y());
  return length > 0 ? vector / length : QPointF();
}

}  // namespace

void curveLine(QPainterPath& path, QPointF to) {
  const QPointF from = path.currentPosition();
  path.cubicTo(from + (to - from) / 3, from + (to - from) * 2 / 3, to);
}

void arcTo(QPainterPath& path, QPointF center, qreal radiusX, qreal radiusY, QPointF to, bool clockwise, int segments) {
  const QPointF from = path.currentPosition();
  const qreal start = std::atan2((from.y() - center.y()) / radiusY, (from.x() - center.x()) / radiusX);
  const qreal end = std::atan2((to.y() - center.y()) / radiusY, (to.x() - center.x()) / radiusX);
  qreal sweep = end - start;
  if (clockwise) {
    while (sweep >= 0) {
      sweep -= 2 * M_PI;
    }
  } else {
    while (sweep <= 0) {
      sweep += 2 * M_PI;
    }
  }
  const int count = std::max(1, segments);
  const qreal step = sweep / count;
  const qreal handle = outlineArcHandle(step);
  const auto pointAt = [&](qreal angle) {
    return QPointF(center.x() + radiusX * std::cos(angle), center.y() + radiusY * std::sin(angle));
  };
  const auto tangentAt = [&](qreal angle) { return QPointF(-radiusX * std::sin(angle), radiusY * std::cos(angle)); };
  QPointF current = from;
  for (int i = 0; i < count; ++i) {
    const qreal a0 = start + step * i;
    const qreal a1 = a0 + step;
    const QPointF next = i + 1 == count ? to : pointAt(a1);
    path.cubicTo(current + tangentAt(a0) * handle, next - tangentAt(a1) * handle, next);
    current = next;
  }
}

void addEllipse(QPainterPath& path, QPointF center, qreal radiusX, qreal radiusY, bool clockwise) {
  const QPointF bottom(center.x(), center.y() - radiusY);
  const QPointF left(center.x() - radiusX, center.y());
  const QPointF top(center.x(), center.y() + radiusY);
  const QPointF right(center.x() + radiusX, center.y());
  path.moveTo(bottom);
  const std::array<QPointF, 4> order =
      clockwise ? std::array{left, top, right, bottom} : std::array{right, top, left, bottom};
  for (const QPointF& point : order) {
    arcTo(path, center, radiusX, radiusY, point, clockwise, 1);
  }
  path.closeSubpath();
}

void addRoundedPolygon(QPainterPath& path, RoundingStyle style, std::initializer_list<RoundedCorner> corners) {
  const RoundedCorner* list = corners.begin();
  const std::size_t count = corners.size();
  if (count < 3) {
    return;
  }
  const auto cut = [&](std::size_t i, std::size_t neighbour) {
    const QPointF corner = list[i].at;
    const QPointF other = list[neighbour].at;
    const qreal length = std::hypot(other.x() - corner.x(), other.y() - corner.y());
    return corner + outlineUnit(other - corner) * std::min(list[i].radius, length / 2);
  };
  const auto handle = [&](QPointF from, QPointF corner) {
    return from + (corner - from) * style.handleNumerator / style.handleDenominator;
  };
  path.moveTo(cut(0, 1));
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t i = step % count;
    const QPointF arrive = cut(i, (i + count - 1) % count);
    if (style.curvedEdges) {
      curveLine(path, arrive);
    } else {
      path.lineTo(arrive);
    }
    if (list[i].radius > 0) {
      const QPointF leave = cut(i, (i + 1) % count);
      path.cubicTo(handle(arrive, list[i].at), handle(leave, list[i].at), leave);
    }
  }
  path.closeSubpath();
}

QTransform boxToBox(const QRectF& from, const QRectF& to) {
  const qreal sx = to.width() / from.width();
  const qreal sy = to.height() / from.height();
  return QTransform(sx, 0, 0, sy, to.x() - from.x() * sx, to.y() - from.y() * sy);
}

namespace {

// The word mark: the product's name set in a font, each letter its own outline, spread so that the
// word has the logo's proportions without widening the letters, then fitted to the letters' box.
std::vector<QPainterPath> buildLogoLetters() {
  const QString word = QStringLiteral("tessivo");
  QFont face = fontNamed(QStringLiteral("Roboto-Bold"), 100).face;
  face.setPointSizeF(100);
  const QFontMetricsF metrics(face);
  std::vector<QPainterPath> letters;
  QRectF bounds;
  for (qsizetype i = 0; i < word.size(); ++i) {
    QPainterPath letter;
    letter.addText(metrics.horizontalAdvance(word.left(i)), 0, face, word.mid(i, 1));
    bounds |= letter.boundingRect();
    letters.push_back(letter);
  }
  if (bounds.isEmpty() || word.size() < 2) {
    return letters;
  }
  const qreal wantedWidth = bounds.height() * kLogoLettersBox.width() / kLogoLettersBox.height();
  const qreal spacing = std::max<qreal>(0, (wantedWidth - bounds.width()) / static_cast<qreal>(word.size() - 1));
  bounds = QRectF();
  for (std::size_t i = 0; i < letters.size(); ++i) {
    letters[i].translate(spacing * static_cast<qreal>(i), 0);
    bounds |= letters[i].boundingRect();
  }
  // Text is laid out y-down from its baseline; the logo is y-up.
  const QRectF upright(bounds.x(), -bounds.bottom(), bounds.width(), bounds.height());
  const QTransform place = QTransform::fromScale(1, -1) * boxToBox(upright, kLogoLettersBox);
  for (QPainterPath& letter : letters) {
    letter = place.map(letter);
    letter.setFillRule(Qt::WindingFill);
  }
  return letters;
}

// A figure's body: level top with rounded shoulders, upright sides, a lower edge rising to the right.
// Counter-clockwise, to cut it out of the bubble.
void addLogoFigureBody(QPainterPath& path, qreal left, qreal right) {
  constexpr qreal kTop = 41.22;
  constexpr qreal kLowLeft = 34.36;
  constexpr qreal kLowRight = 37.5;
  constexpr qreal kShoulder = 1.3;
  const qreal width = right - left;
  path.moveTo(right, kTop - kShoulder);
  arcTo(path, {right - kShoulder, kTop - kShoulder}, kShoulder, kShoulder, {right - kShoulder, kTop}, false, 1);
  curveLine(path, {left + kShoulder, kTop});
  arcTo(path, {left + kShoulder, kTop - kShoulder}, kShoulder, kShoulder, {left, kTop - kShoulder}, false, 1);
  curveLine(path, {left, kLowLeft});
  path.cubicTo(left + width * 0.55, kLowLeft, right - width * 0.15, kLowRight - 1.5, right, kLowRight);
  curveLine(path, {right, kTop - kShoulder});
  path.closeSubpath();
}

QPainterPath buildLogoMark() {
  QPainterPath mark = newPath();
  // The bubble, clockwise: rounded corners, the tail leaving the bottom edge.
  constexpr qreal kLeft = 27.54, kRight = 59.14, kBottom = 30.25, kTop = 51.0, kCorner = 5.8;
  mark.moveTo(kLeft, kTop - kCorner);
  arcTo(mark, {kLeft + kCorner, kTop - kCorner}, kCorner, kCorner, {kLeft + kCorner, kTop}, true, 1);
  curveLine(mark, {kRight - kCorner, kTop});
  arcTo(mark, {kRight - kCorner, kTop - kCorner}, kCorner, kCorner, {kRight, kTop - kCorner}, true, 1);
  curveLine(mark, {kRight, kBottom + kCorner});
  arcTo(mark, {kRight - kCorner, kBottom + kCorner}, kCorner, kCorner, {kRight - kCorner, kBottom}, true, 1);
  curveLine(mark, {50.4, kBottom});
  mark.cubicTo(48.2, 29.4, 45.2, 26.2, 43.5, 20.68);
  mark.cubicTo(43.1, 24.2, 42.6, 27.6, 42.5, kBottom);
  curveLine(mark, {kLeft + kCorner, kBottom});
  arcTo(mark, {kLeft + kCorner, kBottom + kCorner}, kCorner, kCorner, {kLeft, kBottom + kCorner}, true, 1);
  curveLine(mark, {kLeft, kTop - kCorner});
  mark.closeSubpath();
  // The figures' bodies, then their heads (right, left, middle), all cut out.
  addLogoFigureBody(mark, 34.19, 39.30);
  addLogoFigureBody(mark, 40.81, 45.93);
  addLogoFigureBody(mark, 47.63, 52.76);
  constexpr qreal kHeadRadius = 2.855;
  for (const qreal x : {50.01, 36.55, 43.18}) {
    addEllipse(mark, {x, 44.67}, kHeadRadius, kHeadRadius, false);
  }
  return mark;
}

QPainterPath buildLogoLens() {
  // The rounding pulls the corners in; the corners sit past the lens's extents to make up for it.
  QPainterPath lens = newPath();
  addRoundedPolygon(lens, kCurvesOnlyRounding,
                    {{{60.01, 38.6}, 0.7}, {{60.01, 43.5}, 0.7}, {{64.61, 47.82}, 0.7}, {{64.61, 31.875}, 0.7}});
  return lens;
}

QPainterPath buildCommandSymbol() {
  QPainterPath symbol = newPath();
  constexpr qreal kOuter = 2.39;
  constexpr qreal kInner = 1.43;
  const QPointF upperRight(9.61, 9.61), lowerRight(9.61, 2.39), lowerLeft(2.39, 2.39), upperLeft(2.39, 9.61);
  // The sign's outline, clockwise: three quarters of each loop's rim, then along the outer edges of
  // the two bars that meet the next loop.
  symbol.moveTo(7.23, 9.61);
  arcTo(symbol, upperRight, kOuter, kOuter, {9.61, 7.22}, true, 8);
  symbol.lineTo(8.18, 7.23);
  symbol.lineTo(8.18, 4.78);
  symbol.lineTo(9.61, 4.78);
  arcTo(symbol, lowerRight, kOuter, kOuter, {7.22, 2.39}, true, 8);
  symbol.lineTo(7.23, 3.82);
  symbol.lineTo(4.78, 3.82);
  symbol.lineTo(4.78, 2.39);
  arcTo(symbol, lowerLeft, kOuter, kOuter, {2.39, 4.78}, true, 8);
  symbol.lineTo(3.82, 4.78);
  symbol.lineTo(3.82, 7.23);
  symbol.lineTo(2.39, 7.23);
  arcTo(symbol, upperLeft, kOuter, kOuter, {4.78, 9.61}, true, 8);
  symbol.lineTo(4.78, 8.19);
  symbol.lineTo(7.23, 8.19);
  symbol.closeSubpath();
  // Each loop's hole, counter-clockwise: three quarters of the inner rim and a square corner that
  // points at the central square.
  const QPointF cellCenter(6, 6);
  for (const QPointF& loop : {lowerRight, upperRight, upperLeft, lowerLeft}) {
    const QPointF towards(cellCenter.x() > loop.x() ? 1 : -1, cellCenter.y() > loop.y() ? 1 : -1);
    const qreal facing = std::atan2(towards.y(), towards.x());
    const QPointF start = loop + QPointF(std::cos(facing + M_PI_4), std::sin(facing + M_PI_4)) * kInner;
    const QPointF end = loop + QPointF(std::cos(facing - M_PI_4), std::sin(facing - M_PI_4)) * kInner;
    symbol.moveTo(start);
    arcTo(symbol, loop, kInner, kInner, end, false, 6);
    symbol.lineTo(loop + towards * kInner);
    symbol.closeSubpath();
  }
  // The central square, counter-clockwise.
  symbol.moveTo(7.02, 7.23);
  symbol.lineTo(4.78, 7.23);
  symbol.lineTo(4.78, 4.78);
  symbol.lineTo(7.23, 4.78);
  symbol.lineTo(7.23, 7.23);
  symbol.closeSubpath();
  return symbol;
}

// A copy with its own data: Qt fills in caches inside a path as it paints it, so threads must not
// share one path object's data.
QPainterPath outlineCopy(const QPainterPath& shared) {
  QPainterPath copy = newPath();
  copy.addPath(shared);
  copy.setFillRule(shared.fillRule());
  return copy;
}

}  // namespace

std::vector<QPainterPath> logoLetters() {
  static const std::vector<QPainterPath> letters = buildLogoLetters();
  std::vector<QPainterPath> copies;
  copies.reserve(letters.size());
  for (const QPainterPath& letter : letters) {
    copies.push_back(outlineCopy(letter));
  }
  return copies;
}

QPainterPath logoMark() {
  static const QPainterPath mark = buildLogoMark();
  return outlineCopy(mark);
}

QPainterPath logoLens() {
  static const QPainterPath lens = buildLogoLens();
  return outlineCopy(lens);
}

QPainterPath commandSymbol() {
  static const QPainterPath symbol = buildCommandSymbol();
  return outlineCopy(symbol);
}

}  // namespace tessivo::outline
