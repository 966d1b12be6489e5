/*
 * Paints a button from an image, a title or both, and derives its preferred size from the same
 * parts. The setters store what paintEvent() later reads and ask for a repaint; those that affect
 * sizeHint() also tell the layout.
 */
#include "UI/Controls/VLImageButton.h"

#include <QtGui/QPainter>

VLImageButton::VLImageButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void VLImageButton::setImage(const tessivo::LazyImage& image) {
  image_ = image;
  updateGeometry();
  update();
}

// No geometry update here, since sizeHint() measures the normal image even while the button is
// checked.
void VLImageButton::setAlternateImage(const tessivo::LazyImage& image) {
  alternateImage_ = image;
  update();
}

void VLImageButton::setStyledTitle(const QString& title, const QFont& font, const QColor& color) {
  setText(title);
  titleFont_ = font;
  titleColor_ = color;
  updateGeometry();
  update();
}

QSize VLImageButton::sizeHint() const {
  // A null image gives the invalid size (-1, -1), so a title alone gets its text width plus 1.
  const QSize imageSize = image_.isNull() ? QSize() : image_.size().toSize();
  if (text().isEmpty()) return imageSize;
  const QFontMetrics metrics(titleFont_);
  return {imageSize.width() + metrics.horizontalAdvance(text()) + 2, std::max(imageSize.height(), metrics.height())};
}

void VLImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A checked button without an alternate image keeps showing the normal one.
  const tessivo::LazyImage& shown = isChecked() && !alternateImage_.isNull() ? alternateImage_ : image_;
  qreal x = 0;
  if (!shown.isNull()) {
    const QSizeF size = shown.size();
    const QImage picture = shown.toImage(devicePixelRatioF());
    // Without a title the image fills the button; with one it keeps its size at the left.
    const QRectF target = text().isEmpty() ? QRectF(rect())
                                           : QRectF(0, (height() - size.height()) / 2, size.width(), size.height());
    painter.drawImage(target, picture);
    x = target.right();
  }
  if (!text().isEmpty()) {
    painter.setFont(titleFont_);
    painter.setPen(titleColor_);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}
