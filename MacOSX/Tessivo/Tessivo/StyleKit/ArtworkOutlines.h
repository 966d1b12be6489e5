// Outlines shared by several artwork routines (each call returns a copy of its own): the product
// logo's letters, mark and lens, the command-key symbol, and the path helpers they are built with.
// Coordinates are y-up.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>

#include <initializer_list>
#include <vector>

namespace tessivo::outline {

// A straight segment from the current point written as a cubic curve.
void curveLine(QPainterPath& path, QPointF to);
// An arc about `center` from the current point to `to` (both on the circle or ellipse through
// them), in `segments` cubic curves, clockwise or counter-clockwise as seen with y upward.
void arcTo(QPainterPath& path, QPointF center, qreal radiusX, qreal radiusY, QPointF to, bool clockwise, int segments);
// A closed ellipse sub-path starting at its lowest point, four curves, in the given direction.
void addEllipse(QPainterPath& path, QPointF center, qreal radiusX, qreal radiusY, bool clockwise);
// A corner of a rounded polygon and how far it is cut back along both edges (0: sharp).
struct RoundedCorner {
  QPointF at;
  qreal radius = 0;
};
// How a rounded polygon is written: a rounded corner's curve has its handles `handleNumerator /
// handleDenominator` of the way towards the corner (a ratio, so each outline keeps its curves to the
// last bit), and the edges are lines or, for outlines of curves only, straight curves.
struct RoundingStyle {
  qreal handleNumerator;
  qreal handleDenominator;
  bool curvedEdges;
};
inline constexpr RoundingStyle kCurvesOnlyRounding{2, 3, true};
// A circle's quarter as one cubic, between straight edges.
inline constexpr RoundingStyle kQuarterCircleRounding{0.5523, 1, false};
// A closed polygon through `corners`, each cut back by its radius (at most half an edge) and joined
// by a curve whose handles point at the corner; nothing for fewer than three corners.
void addRoundedPolygon(QPainterPath& path, RoundingStyle style, std::initializer_list<RoundedCorner> corners);

// The product logo, in the stacked logo's natural coordinates (93 x 57).
// The word mark, one outline per letter, left to right.
std::vector<QPainterPath> logoLetters();
// The speech bubble with its three figures cut out: seven contours.
QPainterPath logoMark();
// The lens beside the bubble: one contour.
QPainterPath logoLens();
// The box the mark and the lens share, which the other placements map from.
inline constexpr QRectF kLogoMarkBox{27.54, 20.68, 64.61 - 27.54, 51.00 - 20.68};
inline constexpr QRectF kLogoLettersBox{-0.05, 5.00, 93.0, 16.71 - 5.00};
// The transform taking `from` onto `to` (each axis on its own).
QTransform boxToBox(const QRectF& from, const QRectF& to);

// The command-key symbol in its 12 x 12 cell: the sign's outline with its five holes.
QPainterPath commandSymbol();

}  // namespace tessivo::outline
