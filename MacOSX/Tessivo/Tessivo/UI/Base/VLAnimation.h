// A small layer-animation model for the drawn controls: basic, key-frame and group animations
// with begin time, duration, repeats, auto-reverse, fill mode and cubic timing, addressed by key
// path, evaluated against a clock that tests can replace and step.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
class QWidget;

namespace tessivo::anim {

// Seconds on a monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The clock every layer reads; the process's steady clock unless a test installs another.
Clock& clock();

// A clock that moves only when told: tests step model time with it.
class ManualClock final : public Clock {
 public:
  double now() const override { return now_; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_ = 1000.0;
};

// Installs a clock for its lifetime (tests only; not thread-safe, like every view).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

enum class FillMode { removed, forwards, backwards, both };

// A cubic Bezier from (0, 0) to (1, 1) with two control points.
struct TimingFunction {
  QPointF c1{0, 0};
  QPointF c2{1, 1};
  static TimingFunction linear() { return {{0, 0}, {1, 1}}; }
  static TimingFunction easeIn() { return {{0.42, 0}, {1, 1}}; }
  static TimingFunction easeOut() { return {{0, 0}, {0.58, 1}}; }
  static TimingFunction easeInEaseOut() { return {{0.42, 0}, {0.58, 1}}; }
  // Progress y for elapsed fraction x in [0, 1].
  double evaluate(double x) const;
  // The same curve played backwards in time.
  TimingFunction reversed() const { return {{1 - c2.x(), 1 - c2.y()}, {1 - c1.x(), 1 - c1.y()}}; }
  bool operator==(const TimingFunction&) const = default;
};

// The largest duration a group of an endless animation gets: the largest signed 64-bit integer
// as a double (2^63 s).
inline constexpr double kEndlessGroupDuration = 9223372036854775808.0;

class Animation;
using AnimationPtr = std::shared_ptr<Animation>;
// Called once when an animation leaves its layer: finished is true when it ran to its end.
using StopHandler = std::function<void(const AnimationPtr&, bool finished)>;

class Animation : public std::enable_shared_from_this<Animation> {
 public:
  enum class Kind { basic, keyframe, group };
  virtual ~Animation() = default;
  Kind kind() const { return kind_; }

  QString keyPath;
  double beginTime = 0;
  double duration = 0;  // 0: the platform's default of 0.25 s for basic and key-frame animations
  float repeatCount = 0;  // 0 and 1 play once; infinity repeats forever
  bool autoreverses = false;
  FillMode fillMode = FillMode::removed;
  bool removedOnCompletion = true;
  std::optional<TimingFunction> timingFunction;
  QVariantMap userValues;  // arbitrary values stored under keys ("instanceDelay", "animId" ...)
  StopHandler onStop;

  // Length of one pass, with the default applied.
  double simpleDuration() const;
  // Begin time to the end of the last pass, in the parent's time; infinite for endless repeats.
  double activeEnd() const;
  // The time inside one pass for a parent time, or none when the animation has no effect then.
  std::optional<double> localTime(double parentTime) const;
  // Values per key path at a parent time; an animation adds or overrides what it animates.
  virtual void apply(double parentTime, QVariantMap& values) const = 0;
  // Bad numbers anywhere (NaN or negative durations, NaN begin times or repeats).
  virtual bool valid() const;

 protected:
  explicit Animation(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

class BasicAnimation final : public Animation {
 public:
  static std::shared_ptr<BasicAnimation> make(QString keyPath = {});
  QVariant fromValue;
  QVariant toValue;
  void apply(double parentTime, QVariantMap& values) const override;

 private:
  BasicAnimation() : Animation(Kind::basic) {}
};

class KeyframeAnimation final : public Animation {
 public:
  static std::shared_ptr<KeyframeAnimation> make(QString keyPath = {});
  QVariantList values;
  std::vector<double> keyTimes;  // empty: evenly spaced
  QVariant valueAtFraction(double fraction) const;
  void apply(double parentTime, QVariantMap& values) const override;

 private:
  KeyframeAnimation() : Animation(Kind::keyframe) {}
};

class AnimationGroup final : public Animation {
 public:
  static std::shared_ptr<AnimationGroup> make();
  std::vector<AnimationPtr> animations;
  void apply(double parentTime, QVariantMap& values) const override;
  bool valid() const override;

 private:
  AnimationGroup() : Animation(Kind::group) {}
};

// Linear blend of two values of the same kind (numbers, points, colours); others step at 1/2.
QVariant interpolate(const QVariant& from, const QVariant& to, double fraction);

// A named set of animatable properties (the model values) and the animations running on them.
// What shows is the presentation: the model values with every animation applied in the order
// they were added, at the clock's time.
class Layer {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer();

  QVariant value(const QString& keyPath) const { return model_.value(keyPath); }
  void setValue(const QString& keyPath, const QVariant& value) { model_.insert(keyPath, value); }
  QVariant presentationValue(const QString& keyPath) const;

  // Starts `animation` now under `key`, replacing (and stopping) any earlier one under that key.
  // An animation with bad numbers is not added: false.
  bool addAnimation(const AnimationPtr& animation, const QString& key);
  AnimationPtr animation(const QString& key) const;
  std::vector<QString> animationKeys() const;
  void removeAnimation(const QString& key);
  void removeAllAnimations();
  // Removes the animations that ended and are removed on completion, reporting them finished.
  void tick();
  // True while some animation still changes what shows.
  bool changing() const;

 private:
  struct Running {
    QString key;
    AnimationPtr animation;
    double addedAt;
  };
  static void stop(const Running& running, bool finished);
  QVariantMap model_;
  std::vector<Running> running_;
};

// Repaints a widget while any of its layers changes, on a frame timer, ticking the layers.
class LayerDriver {
 public:
  explicit LayerDriver(QWidget& widget);
  ~LayerDriver();
  LayerDriver(const LayerDriver&) = delete;
  LayerDriver& operator=(const LayerDriver&) = delete;
  void watch(Layer& layer) { layers_.push_back(&layer); }
  // Starts the frame timer when needed; call after adding animations.
  void kick();
  // One frame: ticks the layers, repaints, stops the timer when nothing changes any more.
  void frame();

 private:
  QWidget& widget_;
  QTimer* timer_;
  std::vector<Layer*> layers_;
};

}  // namespace tessivo::anim
