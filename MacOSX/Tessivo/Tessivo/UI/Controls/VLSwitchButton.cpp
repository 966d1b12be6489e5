/*
 * Draws the switch from two layers and turns state changes into animations on them. setState and a
 * click store the new state and then start animateOn or animateOff, which puts one group on the
 * track layer and one on the knob layer. paintEvent advances the layers and paints the values they
 * show at that moment, so no handler draws directly. A caller's completion rides on a separate
 * marker animation in ownLayer_, whose end leads to animationDidStop. Enabling or disabling
 * replays the animation of the current state.
 */
#include "UI/Controls/VLSwitchButton.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "UI/Base/QCMethod.h"
#include "UI/Styles/VLStyleManager.h"

using tessivo::QCMethod;
using tessivo::anim::FillMode;
using tessivo::anim::KeyframeAnimation;

namespace {

// Shared by the drawn animations and the completion marker, so that a completion comes when the
// movement ends.
constexpr double kSwitchAnimationSeconds = 0.3;
constexpr qreal kSwitchHeight = 20;
// The centres of the pill's two round ends. With the knob's radius of 8 they leave 2 points of
// track around it: 10 - 8 = 2 on the left, 22 + 8 = 30 of 32 on the right.
const QPointF kSwitchKnobOff(10, 10);
const QPointF kSwitchKnobOn(22, 10);

QColor switchTrackLight() { return QColor::fromRgbF(0.918f, 0.937f, 0.953f); }
QColor switchTrackGreen() { return QColor::fromRgbF(0.324f, 0.868f, 0.685f); }

// The fallback serves when the style manager has no colour for the style. Callers pass the
// matching black: alpha 26 of 255 is about 10 %, 8 of 255 about 3 %.
QColor switchThemeColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// Stored values, animations and reads must use the same key, or paintEvent would not see the
// animated value.
const QString kSwitchFill = QStringLiteral("fillColor");
const QString kSwitchPosition = QStringLiteral("position");

std::shared_ptr<KeyframeAnimation> switchKeyframes(const QString& keyPath, QVariantList values) {
  auto animation = KeyframeAnimation::make(keyPath);
  animation->values = std::move(values);
  animation->keyTimes = {0, 1};
  animation->duration = kSwitchAnimationSeconds;
  return animation;
}

}  // namespace

VLSwitchButton::VLSwitchButton(QWidget* parent) : QWidget(parent), driver_(std::make_unique<tessivo::anim::LayerDriver>(*this)) {
  setAttribute(Qt::WA_Hover);
  setupLayers();
}

VLSwitchButton::~VLSwitchButton() {
  // The markers' handlers point at this switch: drop them before the layers go.
  completionBlocks_.clear();
  // The map is already empty, so a stop handler that fires during the removal finds no entry in
  // animationDidStop and runs no completion on a switch being destroyed.
  ownLayer_.removeAllAnimations();
}

void VLSwitchButton::setupLayers() {
  // Each curveTo takes the end point first, then the two control points. The quarter circles use
  // the usual Bézier factor 0.5523: for radius 10 the handle is 5.523 long, which gives 10 - 5.523
  // = 4.477.
  tessivo::BezierPath pill;
  pill.moveTo({32, 10})
      .curveTo({22, 0}, {32, 4.477}, {27.523, 0})
      .lineTo({10, 0})
      .curveTo({0, 10}, {4.477, 0}, {0, 4.477})
      .curveTo({10, 20}, {0, 15.523}, {4.477, 20})
      .lineTo({22, 20})
      .curveTo({32, 10}, {27.523, 20}, {32, 15.523})
      .close();
  trackPath_ = QCMethod::cgPath(pill);
  // The same construction with radius 8: the handle is 4.418, which gives 3.582 and 12.418. The
  // circle is centred on (8, 8), which paintEvent subtracts when it places the knob.
  tessivo::BezierPath circle;
  circle.moveTo({16, 8})
      .curveTo({8, 0}, {16, 3.582}, {12.418, 0})
      .curveTo({0, 8}, {3.582, 0}, {0, 3.582})
      .curveTo({8, 16}, {0, 12.418}, {3.582, 16})
      .curveTo({16, 8}, {12.418, 16}, {16, 12.418})
      .close();
  knobPath_ = QCMethod::cgPath(circle);
  for (const char* name : {"bg", "oval"}) {
    auto layer = std::make_unique<tessivo::anim::Layer>();
    driver_->watch(*layer);
    layers_.emplace(QString::fromLatin1(name), std::move(layer));
  }
  driver_->watch(ownLayer_);
  // The knob layer's frame (2, 2, 16, 16) puts its centre at the off position.
  layers_.at(QStringLiteral("oval"))->setValue(kSwitchPosition, kSwitchKnobOff);
  resetLayerProperties();
}

QColor VLSwitchButton::restingTrackColor() const {
  return isEnabled() ? switchThemeColor(VLColorStyleEnum::black10, QColor(0, 0, 0, 26))
                     : switchThemeColor(VLColorStyleEnum::black3, QColor(0, 0, 0, 8));
}

void VLSwitchButton::resetLayerProperties() {
  if (auto* bg = layer(QStringLiteral("bg"))) bg->setValue(kSwitchFill, restingTrackColor());
  if (auto* oval = layer(QStringLiteral("oval"))) oval->setValue(kSwitchFill, QColor(Qt::white));
}

tessivo::anim::Layer* VLSwitchButton::layer(const QString& name) const {
  const auto it = layers_.find(name);
  return it == layers_.end() ? nullptr : it->second.get();
}

QColor VLSwitchButton::trackColor() const {
  const auto* bg = layer(QStringLiteral("bg"));
  return bg ? bg->presentationValue(kSwitchFill).value<QColor>() : QColor();
}

QPointF VLSwitchButton::knobCenter() const {
  const auto* oval = layer(QStringLiteral("oval"));
  return oval ? oval->presentationValue(kSwitchPosition).toPointF() : kSwitchKnobOff;
}

// Any value but 1 counts as off. The first write of 0 differs from the initial -1, so it plays the
// off animation too.
void VLSwitchButton::setState(int state) {
  const int previous = state_;
  state_ = state;
  if (state == previous) return;
  if (state == 1) {
    animateOn();
  } else {
    animateOff();
  }
}

// The marker animates a key that nothing paints; it serves as a timer of the same length as the
// visible animations. Without a completion no marker is added.
void VLSwitchButton::addMarker(const QString& id, Completion completion) {
  if (!completion) return;
  auto marker = tessivo::anim::BasicAnimation::make(QStringLiteral("completionAnim"));
  marker->duration = kSwitchAnimationSeconds;
  marker->userValues.insert(QStringLiteral("animId"), id);
  marker->userValues.insert(QStringLiteral("needEndAnim"), false);
  marker->onStop = [self = QPointer<VLSwitchButton>(this)](const tessivo::anim::AnimationPtr& a, bool finished) {
    if (self) self->animationDidStop(a, finished);
  };
  ownLayer_.addAnimation(marker, id);
  // The key is the animation object as the layer returns it for this id, because animationDidStop
  // looks the completion up by pointer.
  if (auto held = ownLayer_.animation(id)) completionBlocks_[held] = std::move(completion);
}

void VLSwitchButton::addGrouped(const QString& layerName, const tessivo::anim::AnimationPtr& animation,
                                const QString& key, std::optional<FillMode> fill, bool reverse) {
  auto* target = layer(layerName);
  if (!target) return;
  tessivo::anim::AnimationPtr grouped = QCMethod::group({animation}, fill, false, 0);
  if (reverse) grouped = QCMethod::reversed(grouped, kSwitchAnimationSeconds);
  target->addAnimation(grouped, key);
}

// Starts the movement without touching state_. With reverse the same light-to-green and
// left-to-right values run backwards. The keys must keep the form "bg" or "oval" + id + "Anim",
// since animationDidStop rebuilds them from the marker's id.
void VLSwitchButton::animateOn(bool reverse, Completion completion) {
  addMarker(QStringLiteral("On"), std::move(completion));
  const FillMode fill = reverse ? FillMode::both : FillMode::forwards;
  addGrouped(QStringLiteral("bg"), switchKeyframes(kSwitchFill, {switchTrackLight(), switchTrackGreen()}),
             QStringLiteral("bgOnAnim"), fill, reverse);
  addGrouped(QStringLiteral("oval"), switchKeyframes(kSwitchPosition, {kSwitchKnobOff, kSwitchKnobOn}),
             QStringLiteral("ovalOnAnim"), fill, reverse);
  driver_->kick();
}

void VLSwitchButton::animateOff(Completion completion) {
  addMarker(QStringLiteral("Off"), std::move(completion));
  // A disabled switch gets the faint disabled colour as its single value, instead of a fade from
  // green to the light track.
  const QVariantList trackValues = isEnabled() ? QVariantList{switchTrackGreen(), switchTrackLight()}
                                               : QVariantList{switchThemeColor(VLColorStyleEnum::black3, QColor(0, 0, 0, 8))};
  addGrouped(QStringLiteral("bg"), switchKeyframes(kSwitchFill, trackValues), QStringLiteral("bgOffAnim"),
             FillMode::forwards, false);
  addGrouped(QStringLiteral("oval"), switchKeyframes(kSwitchPosition, {kSwitchKnobOn, kSwitchKnobOff}),
             QStringLiteral("ovalOffAnim"), FillMode::forwards, false);
  driver_->kick();
}

void VLSwitchButton::animationDidStop(const tessivo::anim::AnimationPtr& animation, bool finished) {
  const auto it = completionBlocks_.find(animation);
  if (it == completionBlocks_.end()) return;
  // Taken out and erased before it runs, so it is called once, and a completion that starts
  // another animation can change the map without harm.
  const Completion completion = std::move(it->second);
  completionBlocks_.erase(it);
  // End values are committed after a normal end if the switch asks for it, or after any end if the
  // marker's needEndAnim was set to true.
  if ((finished && updateLayerValueForCompletedAnimation) ||
      animation->userValues.value(QStringLiteral("needEndAnim")).toBool()) {
    const QString id = animation->userValues.value(QStringLiteral("animId")).toString();
    if (id == QLatin1String("On") || id == QLatin1String("Off")) {
      for (const auto& [layerName, key] : {std::pair{QStringLiteral("bg"), QStringLiteral("bg%1Anim").arg(id)},
                                           std::pair{QStringLiteral("oval"), QStringLiteral("oval%1Anim").arg(id)}}) {
        if (auto* target = layer(layerName)) {
          // Commit first: removing the animation first would leave nothing to read the end value
          // from. For id "On" the keys are bgOnAnim and ovalOnAnim.
          QCMethod::commitPresentationValue(target->animation(key), *target);
          target->removeAnimation(key);
        }
      }
    }
  }
  // Runs last, when any commit is done, and also for an interrupted animation, with finished
  // false.
  if (completion) completion(finished);
}

void VLSwitchButton::paintEvent(QPaintEvent*) {
  // All layers advance before anything is read, so the track and the knob are painted for the same
  // moment.
  for (auto& [name, l] : layers_) l->tick();
  ownLayer_.tick();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Layer coordinates are y-up in a 32 x 20 area at the view's origin.
  painter.translate(0, kSwitchHeight);
  painter.scale(1, -1);
  painter.setPen(Qt::NoPen);  // both strokes have line width 0
  if (layer(QStringLiteral("bg"))) painter.fillPath(trackPath_, trackColor());
  if (const auto* oval = layer(QStringLiteral("oval"))) {
    // The offset is the centre minus (8, 8): (2, 2) when off, (14, 2) when on.
    const QPointF centre = knobCenter();
    painter.fillPath(knobPath_.translated(centre - QPointF(8, 8)), oval->presentationValue(kSwitchFill).value<QColor>());
  }
}

// Toggles on the press, not on the release. A state never set (-1) counts as off and becomes 1.
// The signal comes last, so a receiver reads the new state.
void VLSwitchButton::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (!isEnabled()) return;
  if (state_ == 1) {
    state_ = 0;
    animateOff();
  } else {
    state_ = 1;
    animateOn();
  }
  emit action(this);
}

void VLSwitchButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!isEnabled()) return;
  mouseState_ = VLMouseState::enter;
  update();
}

void VLSwitchButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!isEnabled()) return;
  mouseState_ = VLMouseState::exit;
  update();
}

void VLSwitchButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  // The off track's colour depends on isEnabled(), which already has its new value here. The state
  // stays as it is and no action is sent.
  if (state_ == 1) {
    animateOn();
  } else {
    animateOff();
  }
}
