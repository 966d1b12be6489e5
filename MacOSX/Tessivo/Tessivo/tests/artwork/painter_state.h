// What every artwork routine must leave as it found it on the painter.
#pragma once

#include <QtGui/QBrush>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtGui/QRegion>
#include <QtGui/QTransform>

namespace artwork_test {

struct PainterState {
  QTransform transform;
  bool clipping;
  QRegion clip;
  qreal opacity;
  QPen pen;
  QBrush brush;
  QFont font;

  static PainterState of(const QPainter& p) {
    return {p.worldTransform(), p.hasClipping(), p.clipRegion(), p.opacity(), p.pen(), p.brush(), p.font()};
  }
  bool operator==(const PainterState& o) const {
    return transform == o.transform && clipping == o.clipping && clip == o.clip && opacity == o.opacity &&
           pen == o.pen && brush == o.brush && font == o.font;
  }
};

}  // namespace artwork_test
