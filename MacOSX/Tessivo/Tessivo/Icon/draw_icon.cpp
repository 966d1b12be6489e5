// Draws the application's icon for the desktop: the logo's mark and lens in the brand blue on a
// white rounded square. Usage: tessivo-draw-icon <folder> <size>...; writes
// <folder>/<size>x<size>/apps/tessivo.png for each size.
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cstdio>

#include "StyleKit/ArtworkOutlines.h"

namespace {

QImage drawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = size;
  const QRectF card(side * 0.04, side * 0.04, side * 0.92, side * 0.92);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(card, side * 0.18, side * 0.18);
  // The mark keeps its proportions, centred in the card with a margin.
  const QRectF box = tessivo::outline::kLogoMarkBox;
  const qreal scale = card.width() * 0.7 / std::max(box.width(), box.height());
  const QSizeF drawn(box.width() * scale, box.height() * scale);
  const QRectF target(card.center().x() - drawn.width() / 2, card.center().y() - drawn.height() / 2, drawn.width(),
                      drawn.height());
  // The outlines are y-up; the image is y-down.
  const QTransform flip(1, 0, 0, -1, 0, target.top() + target.bottom());
  const QTransform place = tessivo::outline::boxToBox(box, target) * flip;
  const QColor blue = QColor::fromRgbF(0.149f, 0.361f, 0.667f, 1.0f);
  painter.setBrush(blue);
  painter.drawPath(place.map(tessivo::outline::logoMark()));
  painter.drawPath(place.map(tessivo::outline::logoLens()));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tessivo-draw-icon FOLDER SIZE...\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = QString::fromLatin1(argv[i]).toInt();
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "tessivo-draw-icon: no icon of size %s\n", argv[i]);
      return 2;
    }
    const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    if (!QDir().mkpath(apps) || !drawIcon(size).save(apps + QStringLiteral("/tessivo.png"))) {
      std::fprintf(stderr, "tessivo-draw-icon: cannot write into %s\n", apps.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
