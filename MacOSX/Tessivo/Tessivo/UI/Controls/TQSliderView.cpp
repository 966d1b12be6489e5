/*
 * Maps a range of doubles onto QSlider's integer positions and paints the result with a row of
 * labels beneath. The inner slider keeps its bounds and tick settings beside the integer scale,
 * and each change to them rebuilds that scale around the value held before. The outer view pulls
 * titles, range, ticks, value and enabled state from its data source in reloadData(). User input
 * travels the other way: an event changes the integer value, the inner slider reports it, and the
 * outer view passes it on as action().
 */
#include "UI/Controls/TQSliderView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/StyleKitBrevast.h"

namespace {

// Positions of a slider not bound to ticks: a range of 0 to 1 moves in steps of 0.001.
constexpr int kSliderFreeSteps = 1000;
constexpr qreal kSliderKnobSize = 16;
constexpr qreal kSliderHeight = 20;
constexpr qreal kSliderLabelHeight = 13;

QColor sliderBlack3() { return QColor::fromRgbF(0.949f, 0.965f, 0.973f); }
QColor sliderBlack10() { return QColor::fromRgbF(0.898f, 0.922f, 0.941f); }
QColor sliderMainGreen() { return QColor::fromRgbF(0.282f, 0.851f, 0.624f); }

}  // namespace

VLSliderCell::Call VLSliderCell::bar(const QRectF& barRect, bool enabled) {
  return {barRect, 0, sliderBlack3(), sliderBlack10(), enabled};
}

VLSliderCell::Call VLSliderCell::knob(const QRectF& knobRect, bool enabled, int tickMarks) {
  return {knobRect.translated(0, tickMarks > 0 ? 1 : 0), 3, sliderMainGreen(), sliderBlack10(), enabled};
}

VLSlider::VLSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // With tracking on, value() changes during a drag and not just on release, which event() relies
  // on to report movement continuously.
  setTracking(true);
  resetSteps(0);
}

// Rebuilds the integer scale and returns to the position nearest to keep. Callers that preserve
// the value must read doubleValue() before changing bounds or tick settings, because it is
// computed from them.
void VLSlider::resetSteps(double keep) {
  // Ticks include both ends, so 5 marks make 4 steps, positions 0 to 4. Fewer than 2 marks give no
  // step, and the free scale is used.
  const int steps = tickValuesOnly_ && tickMarks_ > 1 ? tickMarks_ - 1 : kSliderFreeSteps;
  // Keeps listeners from seeing valueChanged for positions that shift only because the scale
  // changed.
  const QSignalBlocker block(this);
  QSlider::setRange(0, steps);
  setDoubleValue(keep);
  update();
}

void VLSlider::setRange(double minimum, double maximum) {
  const double keep = doubleValue();
  min_ = minimum;
  max_ = maximum;
  resetSteps(keep);
}

double VLSlider::doubleValue() const {
  const int steps = maximum();
  // Position 3 of 4 steps in a range of 10 to 30 gives 10 + 20 * 3 / 4 = 25.
  return steps > 0 ? min_ + (max_ - min_) * value() / steps : min_;
}

void VLSlider::setDoubleValue(double v) {
  const double span = max_ - min_;
  // Values outside the range go to the nearer end; an empty or reversed range gives position 0,
  // which also avoids dividing by zero.
  const double fraction = span > 0 ? std::clamp((v - min_) / span, 0.0, 1.0) : 0.0;
  // Rounding can alter the value: with 5 ticks over 0 to 1, 0.6 becomes position 2 (from 2.4) and
  // reads back as 0.5.
  setValue(static_cast<int>(std::lround(fraction * maximum())));
}

void VLSlider::setNumberOfTickMarks(int count) {
  const double keep = doubleValue();
  tickMarks_ = std::max(0, count);
  resetSteps(keep);
}

void VLSlider::setAllowsTickMarkValuesOnly(bool only) {
  const double keep = doubleValue();
  tickValuesOnly_ = only;
  resetSteps(keep);
}

QSize VLSlider::sizeHint() const { return {200, static_cast<int>(kSliderHeight)}; }

QRectF VLSlider::knobRect() const {
  const double fraction = maximum() > 0 ? static_cast<double>(sliderPosition()) / maximum() : 0.0;
  // The left edge travels the width less the knob, so the knob stays inside: at width 200 and half
  // way, x is 92.
  return {(width() - kSliderKnobSize) * fraction, (height() - kSliderKnobSize) / 2, kSliderKnobSize, kSliderKnobSize};
}

QRectF VLSlider::barRect() const { return {0, height() / 2.0 - 2, static_cast<qreal>(width()), 4}; }

bool VLSlider::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::Wheel: {
      // Comparing the value around the base class's handling separates user changes from those
      // made in code, and input that leaves the value alone emits nothing.
      const int before = value();
      userInput_ = true;
      const bool handled = QSlider::event(event);
      userInput_ = false;
      if (value() != before) emit userValueChanged();
      return handled;
    }
    default: return QSlider::event(event);
  }
}

void VLSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn y-down, as the platform's sliders are; tick marks draw nothing.
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), true);
  const VLSliderCell::Call b = VLSliderCell::bar(barRect(), isEnabled());
  tessivo::StyleKitBrevast::drawSliderBarCanvasWithFrame(ctx, b.frame, b.resizing, b.first, b.second, b.enabled);
  const VLSliderCell::Call k = VLSliderCell::knob(knobRect(), isEnabled(), tickMarks_);
  tessivo::StyleKitBrevast::drawSliderKnobCanvasWithFrame(ctx, k.frame, k.resizing, k.first, k.second, k.enabled);
}

TQSliderView::TQSliderView(QWidget* parent) : QWidget(parent), slider_(new VLSlider(this)) {
  // Takes effect once there are at least 2 tick marks; until then the slider uses its free steps.
  slider_->setAllowsTickMarkValuesOnly(true);
  slider_->setTickPosition(QSlider::TicksAbove);
  connect(slider_, &VLSlider::userValueChanged, this, [this] { emit action(this); });
  resize(200, 40);
}

void TQSliderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Top edge 1 point inside the view's, left and right on its edges, its own height.
  slider_->setGeometry(0, 1, width(), slider_->sizeHint().height());
}

void TQSliderView::reloadData() {
  const auto source = dataSource.lock();
  if (!source) return;
  rangeTitle_ = source->rangeTitleOf(*this);
  update();
  const std::vector<double> range = source->rangeOf(*this);
  if (!range.empty() && std::isfinite(range.front()) && std::isfinite(range.back()) && range.front() <= range.back()) {
    slider_->setRange(range.front(), range.back());
  }
  // One tick per title, so each label stands for one position.
  if (source->isUseTickMarkOf(*this)) slider_->setNumberOfTickMarks(static_cast<int>(rangeTitle_.size()));
  const double value = source->rangeSlideValueFor(*this);
  // Follows the range and ticks because setDoubleValue() clamps and rounds to the scale they set
  // up.
  if (std::isfinite(value)) slider_->setDoubleValue(value);
  slider_->setEnabled(source->isEnableOf(*this));
}

std::vector<QRectF> TQSliderView::labelFrames() const {
  const qsizetype n = rangeTitle_.size();
  std::vector<QRectF> frames;
  if (n == 0) return frames;
  const qreal w = width();
  // One label: W / 0 has no step; the label takes the width and only the last-label rule places it.
  const qreal step = n > 1 ? w / static_cast<qreal>(n - 1) : w;
  frames.reserve(static_cast<std::size_t>(n));
  for (qsizetype i = 0; i + 1 < n; ++i) {
    // Each label shifts 2.2 further left than an even spacing: with width 200 and 5 labels the
    // step is 50, and label 2 starts at 100 + 1 - 4.4 = 96.6.
    frames.emplace_back(static_cast<qreal>(i) * step + 1 - 2.2 * static_cast<qreal>(i), 0, step, kSliderLabelHeight);
  }
  // The last label is placed from the right edge, allowing 7 points per character: a 4-character
  // title at width 200 starts at 172.
  frames.emplace_back(w - 7 * static_cast<qreal>(rangeTitle_.back().size()), 0, step, kSliderLabelHeight);
  return frames;
}

void TQSliderView::paintEvent(QPaintEvent*) {
  const std::vector<QRectF> frames = labelFrames();
  if (frames.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), false);
  // labelFrames() returns one frame per title, so the same index fits both lists.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    tessivo::StyleKitBrevast::drawSliderValueCanvasWithFrame(ctx, frames[i], Qt::transparent,
                                                            rangeTitle_[static_cast<qsizetype>(i)]);
  }
}
