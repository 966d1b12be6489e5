/*
 * Evaluates animations against a replaceable clock and drives the repainting of widgets that show
 * them. A layer records when each animation was added and, when asked for a value, lets the
 * running ones write over a copy of its model values. Each animation turns the time since then
 * into a time within one pass, and groups hand that time down to their members. The driver's timer
 * ticks the layers, which drops ended animations and calls their stop handlers, and it stops once
 * no layer is changing.
 */
#include "UI/Base/VLAnimation.h"

#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessivo::anim {

namespace {

class SteadyAnimationClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

// Returns a reference to the pointer itself, so ScopedClock can both read and replace it.
Clock*& currentAnimationClock() {
  static SteadyAnimationClock steady;
  static Clock* current = &steady;
  return current;
}

bool isRealTimeValue(double v) { return !std::isnan(v); }

}  // namespace

Clock& clock() { return *currentAnimationClock(); }

ScopedClock::ScopedClock(Clock& replacement) : previous_(currentAnimationClock()) {
  currentAnimationClock() = &replacement;
}

// Puts back the clock found at construction, so nested scopes must end in reverse order.
ScopedClock::~ScopedClock() { currentAnimationClock() = previous_; }

// Finds the curve parameter t whose x matches the elapsed fraction, then returns the curve's y at
// that t. With the linear curve and x = 0.5, the first guess t = 0.5 gives 0.375 + 0.125 = 0.5 and
// the search ends at once.
double TimingFunction::evaluate(double x) const {
  x = std::clamp(x, 0.0, 1.0);
  const auto bezier = [](double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  // x(t) is monotonic for control x values in [0, 1]: bisection always converges.
  double lo = 0;
  double hi = 1;
  double t = x;
  for (int i = 0; i < 60; ++i) {
    const double got = bezier(c1.x(), c2.x(), t);
    if (std::abs(got - x) < 1e-12) break;
    (got < x ? lo : hi) = t;
    t = (lo + hi) / 2;
  }
  return bezier(c1.y(), c2.y(), t);
}

// The result is above zero for any duration, so callers can divide by it. Groups with duration 0
// get the same 0.25 s.
double Animation::simpleDuration() const { return duration > 0 ? duration : 0.25; }

namespace {

double passCount(float repeatCount) { return repeatCount > 0 ? static_cast<double>(repeatCount) : 1.0; }

}  // namespace

double Animation::activeEnd() const {
  // Auto-reverse doubles each pass: begin 1, duration 0.5 and 3 repeats end at 1 + 1 x 3 = 4.
  const double cycle = simpleDuration() * (autoreverses ? 2 : 1);
  return beginTime + cycle * passCount(repeatCount);
}

// Shifts the parent time by the begin time, picks the phase (before, after or during), folds the
// way back of an auto-reverse, and applies the timing curve last.
std::optional<double> Animation::localTime(double parentTime) const {
  const double d = simpleDuration();
  const double cycle = d * (autoreverses ? 2 : 1);
  const double passes = passCount(repeatCount);
  const double total = cycle * passes;
  double t = parentTime - beginTime;
  double local = 0;
  if (t < 0) {
    if (fillMode != FillMode::backwards && fillMode != FillMode::both) return std::nullopt;
    local = 0;
  } else if (t >= total) {
    if (fillMode != FillMode::forwards && fillMode != FillMode::both) return std::nullopt;
    const double whole = std::floor(passes);
    // Whole passes need their own case: the remainder at the very end would be 0, which is the
    // start value instead of the final one. With 2.5 passes of 1 s the remainder is 0.5, and the
    // animation holds there.
    if (whole == passes) {
      local = autoreverses ? 0 : d;
    } else {
      t = total;
      const double tc = std::fmod(t, cycle);
      local = tc <= d ? tc : 2 * d - tc;
    }
  } else {
    const double tc = std::fmod(t, cycle);
    // Past the middle of a cycle time runs back: with d = 1 and tc = 1.3 the local time is 0.7.
    local = tc <= d ? tc : 2 * d - tc;
  }
  // Applied after the folding, so the way back retraces the same curve. On a group it bends the
  // time all members see.
  if (timingFunction) local = timingFunction->evaluate(local / d) * d;
  return local;
}

bool Animation::valid() const {
  // Infinity passes these checks, which is what lets endless repeats through; a negative begin
  // time is accepted too.
  return isRealTimeValue(duration) && duration >= 0 && isRealTimeValue(beginTime) && !std::isnan(repeatCount) &&
         repeatCount >= 0;
}

QVariant interpolate(const QVariant& from, const QVariant& to, double fraction) {
  // With one end missing the other is returned unblended, whatever the fraction.
  if (!from.isValid()) return to;
  if (!to.isValid()) return from;
  const int fromType = from.metaType().id();
  const int toType = to.metaType().id();
  if (fromType == QMetaType::QPointF && toType == QMetaType::QPointF) {
    const QPointF a = from.toPointF();
    const QPointF b = to.toPointF();
    return QVariant::fromValue(a + (b - a) * fraction);
  }
  if (fromType == QMetaType::QColor && toType == QMetaType::QColor) {
    const QColor a = from.value<QColor>();
    const QColor b = to.value<QColor>();
    const auto mix = [fraction](float x, float y) { return static_cast<float>(x + (y - x) * fraction); };
    return QVariant::fromValue(QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                                                mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF())));
  }
  bool fromNumber = false;
  bool toNumber = false;
  const double a = from.toDouble(&fromNumber);
  const double b = to.toDouble(&toNumber);
  if (fromNumber && toNumber) return a + (b - a) * fraction;
  return fraction < 0.5 ? from : to;
}

std::shared_ptr<BasicAnimation> BasicAnimation::make(QString keyPath) {
  auto animation = std::shared_ptr<BasicAnimation>(new BasicAnimation());
  animation->keyPath = std::move(keyPath);
  return animation;
}

void BasicAnimation::apply(double parentTime, QVariantMap& values) const {
  if (keyPath.isEmpty()) return;
  const std::optional<double> local = localTime(parentTime);
  if (!local) return;
  // A missing end is taken from the map, which holds the model value or what earlier animations
  // wrote for this key path.
  const QVariant current = values.value(keyPath);
  const QVariant from = fromValue.isValid() ? fromValue : current;
  const QVariant to = toValue.isValid() ? toValue : current;
  values.insert(keyPath, interpolate(from, to, *local / simpleDuration()));
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::make(QString keyPath) {
  auto animation = std::shared_ptr<KeyframeAnimation>(new KeyframeAnimation());
  animation->keyPath = std::move(keyPath);
  return animation;
}

QVariant KeyframeAnimation::valueAtFraction(double fraction) const {
  const auto n = static_cast<std::size_t>(values.size());
  if (n == 0) return {};
  if (n == 1) return values.front();
  const auto timeOf = [&](std::size_t i) {
    // Key times count only when there is one per value; otherwise spacing is even. Three values at
    // fraction 0.75 have times 0, 0.5 and 1, so the second and third blend at (0.75 - 0.5) / 0.5 =
    // 0.5.
    return keyTimes.size() == n ? keyTimes[i] : static_cast<double>(i) / static_cast<double>(n - 1);
  };
  if (fraction <= timeOf(0)) return values.front();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double a = timeOf(i);
    const double b = timeOf(i + 1);
    if (fraction <= b) {
      const double span = b - a;
      return interpolate(values[static_cast<qsizetype>(i)], values[static_cast<qsizetype>(i + 1)],
                         span > 0 ? (fraction - a) / span : 1.0);
    }
  }
  return values.back();
}

void KeyframeAnimation::apply(double parentTime, QVariantMap& out) const {
  if (keyPath.isEmpty() || values.isEmpty()) return;
  const std::optional<double> local = localTime(parentTime);
  if (!local) return;
  out.insert(keyPath, valueAtFraction(*local / simpleDuration()));
}

std::shared_ptr<AnimationGroup> AnimationGroup::make() { return std::shared_ptr<AnimationGroup>(new AnimationGroup()); }

void AnimationGroup::apply(double parentTime, QVariantMap& values) const {
  const std::optional<double> local = localTime(parentTime);
  if (!local) return;
  for (const AnimationPtr& member : animations) {
    // Member begin times count from the group's start. Once the group itself has no effect, its
    // members have none either, even if they would run longer.
    if (member) member->apply(*local, values);
  }
}

bool AnimationGroup::valid() const {
  return Animation::valid() && std::all_of(animations.begin(), animations.end(),
                                           [](const AnimationPtr& a) { return !a || a->valid(); });
}

Layer::~Layer() {
  // A freed layer stops its animations silently: their handlers may point at its owner.
  running_.clear();
}

QVariant Layer::presentationValue(const QString& keyPath) const {
  QVariantMap values = model_;
  const double now = clock().now();
  // Later animations see and may override what earlier ones wrote; the model values themselves
  // stay unchanged.
  for (const Running& running : running_) running.animation->apply(now - running.addedAt, values);
  return values.value(keyPath);
}

void Layer::stop(const Running& running, bool finished) {
  if (running.animation->onStop) running.animation->onStop(running.animation, finished);
}

bool Layer::addAnimation(const AnimationPtr& animation, const QString& key) {
  if (!animation || !animation->valid()) return false;
  std::optional<Running> replaced;
  const auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
  if (it != running_.end()) {
    replaced = *it;
    running_.erase(it);
  }
  running_.push_back({key, animation, clock().now()});
  // Called after the new animation is stored, so a handler that looks up the key finds the new
  // one, and may change the list freely.
  if (replaced) stop(*replaced, false);
  return true;
}

AnimationPtr Layer::animation(const QString& key) const {
  const auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
  return it == running_.end() ? nullptr : it->animation;
}

std::vector<QString> Layer::animationKeys() const {
  std::vector<QString> keys;
  for (const Running& r : running_) keys.push_back(r.key);
  return keys;
}

void Layer::removeAnimation(const QString& key) {
  const auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
  if (it == running_.end()) return;
  // Copied first, because erasing invalidates the iterator and the handler still needs the
  // animation.
  const Running removed = *it;
  running_.erase(it);
  stop(removed, false);
}

void Layer::removeAllAnimations() {
  // The list is emptied before any handler runs, so animations that handlers add are kept.
  const std::vector<Running> removed = std::exchange(running_, {});
  for (const Running& r : removed) stop(r, false);
}

void Layer::tick() {
  const double now = clock().now();
  std::vector<Running> ended;
  std::erase_if(running_, [&](const Running& r) {
    const bool done = r.animation->removedOnCompletion && now - r.addedAt >= r.animation->activeEnd();
    if (done) ended.push_back(r);
    return done;
  });
  // Handlers run only after the sweep, since one that adds or removes animations would otherwise
  // alter the list while it is being walked.
  for (const Running& r : ended) stop(r, true);
}

bool Layer::changing() const {
  const double now = clock().now();
  return std::any_of(running_.begin(), running_.end(), [&](const Running& r) {
    // An ended animation that is due for removal still counts, which keeps the timer going until a
    // tick removes it and reports it. One that stays after completion stops counting at its end.
    return now - r.addedAt < r.animation->activeEnd() || r.animation->removedOnCompletion;
  });
}

// The timer is a child of the widget, which deletes it; that is why the destructor has nothing to
// free.
LayerDriver::LayerDriver(QWidget& widget) : widget_(widget), timer_(new QTimer(&widget)) {
  timer_->setInterval(16);
  QObject::connect(timer_, &QTimer::timeout, &widget, [this] { frame(); });
}

LayerDriver::~LayerDriver() = default;

void LayerDriver::kick() {
  widget_.update();
  const bool any = std::any_of(layers_.begin(), layers_.end(), [](const Layer* l) { return l->changing(); });
  // A running timer is left alone, as starting it again would restart its interval.
  if (any && !timer_->isActive()) timer_->start();
}

void LayerDriver::frame() {
  for (Layer* layer : layers_) layer->tick();
  widget_.update();
  // Checked after the ticks, so an animation started by a stop handler keeps the timer running.
  const bool any = std::any_of(layers_.begin(), layers_.end(), [](const Layer* l) { return l->changing(); });
  if (!any) timer_->stop();
}

}  // namespace tessivo::anim
