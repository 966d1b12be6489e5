// Outlines the artwork routines build again and again, each a new path with the artwork's fill rule.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QPainterPath>

#include <initializer_list>

#include "StyleKit/ArtworkContext.h"

namespace tessivo {

inline QPainterPath rectPath(const QRectF& rect) {
  QPainterPath path = newPath();
  path.addRect(rect);
  return path;
}

// Each radius is limited to half the rectangle's extent along its axis.
inline QPainterPath roundedRectPath(const QRectF& rect, qreal xRadius, qreal yRadius) {
  QPainterPath path = newPath();
  path.addRoundedRect(rect, xRadius, yRadius);
  return path;
}

inline QPainterPath ellipsePath(const QRectF& rect) {
  QPainterPath path = newPath();
  path.addEllipse(rect);
  return path;
}

// An outline through `points` as the artwork lists them: a move to the first, lines to the others.
inline void addPolyline(QPainterPath& path, std::initializer_list<QPointF> points) {
  bool first = true;
  for (const QPointF point : points) {
    if (first) {
      path.moveTo(point);
      first = false;
    } else {
      path.lineTo(point);
    }
  }
}

// The same outline closed, as a further sub-path of `path`.
inline void addPolygon(QPainterPath& path, std::initializer_list<QPointF> points) {
  addPolyline(path, points);
  path.closeSubpath();
}

inline QPainterPath polylinePath(std::initializer_list<QPointF> points) {
  QPainterPath path = newPath();
  addPolyline(path, points);
  return path;
}

inline QPainterPath polygonPath(std::initializer_list<QPointF> points) {
  QPainterPath path = newPath();
  addPolygon(path, points);
  return path;
}

}  // namespace tessivo
