// Outlines the artwork routines build again and again, each a new path with the artwork's fill rule.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QPainterPath>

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

inline QPainterPath segmentPath(QPointF from, QPointF to) {
  QPainterPath path = newPath();
  path.moveTo(from);
  path.lineTo(to);
  return path;
}

}  // namespace tessivo
