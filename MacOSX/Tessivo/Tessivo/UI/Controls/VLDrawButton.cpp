// The drawn button: hover tracking and the delegate's painting.
#include "UI/Controls/VLDrawButton.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>

VLDrawButton::VLDrawButton(QWidget* parent) : QAbstractButton(parent) {
  setText(QString());
  setAttribute(Qt::WA_Hover);
}

void VLDrawButton::setDelegate(std::weak_ptr<VLDrawButtonDelegate> delegate) {
  delegate_ = std::move(delegate);
  update();
}

bool VLDrawButton::highlight() const {
  return isDown() || isChecked() || pointerInside_;
}

void VLDrawButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A title set after construction still shows, under the delegate's face.
  if (!text().isEmpty()) {
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  if (const std::shared_ptr<VLDrawButtonDelegate> delegate = delegate_.lock()) {
    delegate->drawButton(*this, painter, QRectF(rect()), highlight());
  }
}

void VLDrawButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Hover is tracked in the active window only.
  if (!isActiveWindow()) return;
  pointerInside_ = true;
  update();
}

void VLDrawButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  pointerInside_ = false;
  update();
}
