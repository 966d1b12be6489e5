// Painting of the progress bar. Its measures are given bottom-up from the view's lower edge, as
// the bar was designed, and turned into Qt's top-down coordinates when drawn.
#include "UI/Controls/TQProgressView.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

#include "UI/Styles/VLStyleManager.h"

namespace {

constexpr qreal kProgressLabelWidth = 50;
constexpr qreal kProgressLabelGap = 14;
constexpr qreal kProgressBarBottom = 7;
constexpr qreal kProgressBarHeight = 5;
constexpr qreal kProgressBarRadius = 2.5;
constexpr qreal kProgressLabelBottom = 2;
constexpr qreal kProgressLabelHeight = 13;
constexpr qreal kProgressTextRaise = 1.5;

// A rectangle measured from the lower edge of a view `height` high, in top-down coordinates.
QRectF progressRectFromBottom(qreal height, qreal x, qreal bottom, qreal w, qreal h) {
  return QRectF(x, height - bottom - h, w, h);
}

void fillProgressBar(QPainter& painter, const QRectF& rect, const QColor& color) {
  if (rect.width() <= 0) return;
  QPainterPath path;
  path.addRoundedRect(rect, kProgressBarRadius, kProgressBarRadius);
  painter.fillPath(path, color);
}

}  // namespace

TQProgressView::TQProgressView(QWidget* parent) : VLView(parent) {}

void TQProgressView::setPercent(double percent) {
  percent_ = percent;
  update();
}

double TQProgressView::drawnFraction(double percent) {
  if (std::isnan(percent)) return 0;
  return std::clamp(percent, 0.0, 1.0);
}

QString TQProgressView::labelText(double percent) {
  return QString::asprintf("%.2f%%", drawnFraction(percent) * 100);
}

void TQProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter);

  // A style the theme lacks leaves out what it colours; a missing font falls back to the view's.
  const VLStyleManager& theme = VLStyleManager::shared();
  const auto track = theme.color(VLColorStyleEnum::mainGreenLight);
  const auto fill = theme.color(VLColorStyleEnum::mainGreen);
  const auto textColor = theme.color(VLColorStyleEnum::black100);
  const QFont font = theme.font(VLTextStyleEnum::bodyMRegular).value_or(this->font());

  const qreal h = height();
  const qreal barWidth = std::max<qreal>(0, width() - kProgressLabelWidth - kProgressLabelGap);
  const double p = drawnFraction(percent_);
  painter.setRenderHint(QPainter::Antialiasing);
  if (track)
    fillProgressBar(painter, progressRectFromBottom(h, 0, kProgressBarBottom, barWidth, kProgressBarHeight), *track);
  if (fill)
    fillProgressBar(painter, progressRectFromBottom(h, 0, kProgressBarBottom, barWidth * p, kProgressBarHeight), *fill);
  if (!textColor) return;

  const QRectF label = progressRectFromBottom(h, barWidth + kProgressLabelGap, kProgressLabelBottom,
                                              kProgressLabelWidth, kProgressLabelHeight);
  const QString text = labelText(percent_);
  const QFontMetricsF metrics(font, this);
  const qreal textHeight =
      metrics.boundingRect(QRectF(0, 0, kProgressLabelWidth, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text).height();
  // Centred in the label's height, then raised by 1.5 points.
  const QRectF textRect = progressRectFromBottom(
      h, label.x(), kProgressLabelBottom + (kProgressLabelHeight - textHeight) / 2 + kProgressTextRaise,
      kProgressLabelWidth, textHeight);
  painter.save();
  painter.setClipRect(label);
  painter.setFont(font);
  painter.setPen(*textColor);
  painter.drawText(textRect, Qt::AlignLeft | Qt::TextWordWrap, text);
  painter.restore();
}
