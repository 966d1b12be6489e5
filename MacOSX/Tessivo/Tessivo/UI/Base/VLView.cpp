// The base view's painting and its choice of passing presses on.
#include "UI/Base/VLView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

#include "UI/Styles/VLStyleManager.h"

VLView::VLView(QWidget* parent) : QWidget(parent) {}

void VLView::setCornerRadius(qreal radius) {
  cornerRadius_ = radius;
  update();
}

void VLView::setBorderWidth(qreal width) {
  borderWidth_ = width;
  update();
}

void VLView::setBorderColor(const QColor& color) {
  borderColor_ = color;
  update();
}

void VLView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter);
}

void VLView::paintBackground(QPainter& painter) const {
  // Looked up at each paint while no colour is set, so the default follows the style manager's
  // current answer.
  const QColor fill =
      backgroundColor_.value_or(VLStyleManager::shared().color(VLColorStyleEnum::white100).value_or(QColor(Qt::white)));
  const QRectF bounds(rect());
  // Keeps the radius between 0 and half the shorter side: a radius of 30 on a 100 by 20 view
  // becomes 10.
  const qreal radius = std::clamp(cornerRadius_, 0.0, std::min(bounds.width(), bounds.height()) / 2);
  // Subclasses go on painting with the same painter, so its hint and pen are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, radius > 0);
  painter.setPen(Qt::NoPen);
  QPainterPath outline;
  outline.addRoundedRect(bounds, radius, radius);
  painter.fillPath(outline, fill);
  if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
    // The border lies inside the bounds and its inner edge follows the corners inward.
    const qreal inset = std::min(borderWidth_, std::min(bounds.width(), bounds.height()) / 2);
    // Radius 8 with a border of 2 gives 6 inside; a border at least as wide as the radius gives
    // square inner corners.
    const qreal innerRadius = std::max<qreal>(0, radius - inset);
    QPainterPath ring = outline;
    ring.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), innerRadius, innerRadius);
    // The area inside both outlines counts twice and is left out, so the fill painted before stays
    // visible within the border.
    ring.setFillRule(Qt::OddEvenFill);
    painter.fillPath(ring, borderColor_);
  }
  painter.restore();
}

void VLView::mousePressEvent(QMouseEvent* event) {
  if (allowClickThrough_) {
    QWidget::mousePressEvent(event);  // ignores it, so the parent gets it
  } else {
    event->accept();
  }
}
