// Fill-and-crop resizing and PNG encoding of images.
#include "UI/Backgrounds/VLImageUtils.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>

#include <algorithm>
#include <cmath>

namespace tessivo {

std::optional<QImage> resizedToFill(const QImage& image, QSize target) {
  if (image.isNull() || target.isEmpty()) return std::nullopt;
  const double w = image.width();
  const double h = image.height();
  const double widthRatio = target.width() / w;
  const double heightRatio = target.height() / h;
  const double scale = std::isnan(heightRatio) ? widthRatio : std::max(widthRatio, heightRatio);
  // Only the part of the source that stays visible is scaled: the centred target-sized window
  // of the scaled picture, taken back into source pixels. This keeps the work (and memory) to
  // the target's size whatever the source's shape.
  const double visibleWidth = std::min(w, target.width() / scale);
  const double visibleHeight = std::min(h, target.height() / scale);
  const int cropWidth = std::clamp(static_cast<int>(std::lround(visibleWidth)), 1, image.width());
  const int cropHeight = std::clamp(static_cast<int>(std::lround(visibleHeight)), 1, image.height());
  const int cropX = static_cast<int>(std::lround((w - cropWidth) / 2));
  const int cropY = static_cast<int>(std::lround((h - cropHeight) / 2));
  const QRect window(cropX, cropY, cropWidth, cropHeight);
  QImage visible;
  if (image.depth() >= 8 && image.colorCount() == 0) {
    // A view of the source's pixels, no copy.
    visible = QImage(image.constScanLine(cropY) + static_cast<qsizetype>(cropX) * (image.depth() / 8), cropWidth,
                     cropHeight, image.bytesPerLine(), image.format());
  } else {
    visible = image.copy(window);  // packed or indexed pixels cannot be viewed at an offset
  }
  QImage scaled = visible.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull()) return std::nullopt;
  if (scaled.constBits() == visible.constBits()) scaled.detach();  // same size: own the pixels
  return scaled;
}

std::optional<QByteArray> pngRepresentation(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return std::nullopt;
  return bytes;
}

}  // namespace tessivo
