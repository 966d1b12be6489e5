// Renders artwork offscreen into transparent ARGB images at four device pixels a unit and reads
// them back at natural points (x to the right, y upward from the bottom edge).
#pragma once

#include <QtCore/QDir>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "StyleKit/ArtworkContext.h"

namespace artwork_test {

inline constexpr qreal kProbeScale = 4;

struct Rendered {
  QImage image;
  QSizeF size;  // in units
  bool flipped = false;

  // The pixel at a natural point; in a flipped destination y grows downward instead.
  QColor at(qreal x, qreal y) const {
    const qreal row = flipped ? y : size.height() - y;
    const int px = static_cast<int>(std::floor(x * kProbeScale));
    const int py = static_cast<int>(std::floor(row * kProbeScale));
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) {
      return QColor(0, 0, 0, 0);
    }
    return image.pixelColor(px, py);
  }
  bool painted(qreal x, qreal y) const { return at(x, y).alpha() > 127; }

  // The painted pixels' bounds in natural units (y upward unless flipped); none when empty.
  std::optional<QRectF> ink() const {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(line[x]) > 60) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    if (right < 0) {
      return std::nullopt;
    }
    const qreal x0 = left / kProbeScale, x1 = (right + 1) / kProbeScale;
    const qreal r0 = top / kProbeScale, r1 = (bottom + 1) / kProbeScale;
    if (flipped) {
      return QRectF(x0, r0, x1 - x0, r1 - r0);
    }
    return QRectF(x0, size.height() - r1, x1 - x0, r1 - r0);
  }

  bool blank() const { return !ink().has_value(); }

  // Whether a pixel inside `area` (natural units) matches `match`: a title's colour somewhere in
  // its box, whatever the glyphs' exact outlines.
  template <typename Match>
  bool anyPixelIn(const QRectF& area, Match match) const {
    for (qreal y = area.top(); y < area.bottom(); y += 1 / kProbeScale) {
      for (qreal x = area.left(); x < area.right(); x += 1 / kProbeScale) {
        if (match(at(x, y))) {
          return true;
        }
      }
    }
    return false;
  }

  // Keeps the picture beside the test's other output for a look by eye.
  void save(const QString& name) const {
    const QString folder = QStringLiteral(TESSIVO_BINARY_DIR "/test-output/artwork");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
};

// Whether a probed colour is `want` within `tolerance` per channel (alpha included); use it away
// from edges, where antialiasing mixes colours.
inline testing::AssertionResult colorNear(const QColor& got, const QColor& want, int tolerance = 2) {
  const bool near = std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
                    std::abs(got.blue() - want.blue()) <= tolerance && std::abs(got.alpha() - want.alpha()) <= tolerance;
  if (near) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "got rgba(" << got.red() << ", " << got.green() << ", " << got.blue() << ", "
                                     << got.alpha() << "), want rgba(" << want.red() << ", " << want.green() << ", "
                                     << want.blue() << ", " << want.alpha() << ")";
}

// Whether any pixel inside `area` is `want` within the probe tolerance.
inline bool anyPixelNear(const Rendered& out, const QRectF& area, const QColor& want) {
  return out.anyPixelIn(area, [&want](const QColor& got) { return static_cast<bool>(colorNear(got, want)); });
}

// Draws into a fresh transparent image of `size` units, set up as the artwork's destinations are.
inline Rendered render(QSizeF size, const std::function<void(const tessivo::Ctx&)>& draw, bool flipped = false) {
  Rendered out{QImage(static_cast<int>(std::ceil(size.width() * kProbeScale)),
                      static_cast<int>(std::ceil(size.height() * kProbeScale)), QImage::Format_ARGB32_Premultiplied),
               size, flipped};
  out.image.fill(Qt::transparent);
  out.image.setDevicePixelRatio(kProbeScale);
  QPainter painter(&out.image);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(tessivo::beginDestination(painter, size.height(), flipped));
  painter.end();
  return out;
}

}  // namespace artwork_test
