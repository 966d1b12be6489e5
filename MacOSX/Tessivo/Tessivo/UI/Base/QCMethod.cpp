/*
 * Works out how long sets of animations run, and rebuilds, reverses or commits them for layers.
 * Grouping measures its members with one of two duration rules, and reversing uses the plain rule
 * again for the groups it meets or makes. Animations are shared pointers and are changed in place,
 * so a caller holding one sees its new fill mode, begin time or swapped values. Null members are
 * skipped throughout.
 */
#include "UI/Base/QCMethod.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessivo {

using anim::AnimationGroup;
using anim::AnimationPtr;
using anim::BasicAnimation;
using anim::FillMode;
using anim::KeyframeAnimation;

namespace {

constexpr double kEndlessInstanceDuration = 1000.0;

// Only 0 is mapped to one pass; a fraction such as 0.5 stays as it is and shortens the result.
double repeatFactorOf(const anim::Animation& a) {
  return a.repeatCount == 0 ? 1.0 : static_cast<double>(a.repeatCount);
}

}  // namespace

std::shared_ptr<AnimationGroup> QCMethod::group(std::vector<AnimationPtr> animations,
                                                std::optional<FillMode> fillMode, bool forInstanceLayer,
                                                int instanceCount) {
  auto group = AnimationGroup::make();
  group->animations = std::move(animations);
  if (fillMode) {
    for (const AnimationPtr& a : group->animations) {
      if (a) a->fillMode = *fillMode;
    }
    group->fillMode = *fillMode;
    group->removedOnCompletion = false;
  }
  // Measured from the group's own list, since the parameter was moved from above.
  group->duration = forInstanceLayer ? totalInstanceDuration(group, instanceCount) : totalDuration(group->animations);
  return group;
}

double QCMethod::totalDuration(const std::vector<AnimationPtr>& animations) {
  double longest = 0;
  for (const AnimationPtr& a : animations) {
    if (!a) continue;
    // The begin time is multiplied along with the duration: begin 0.5, duration 1, two repeats and
    // auto-reverse give 1.5 x 2 x 2 = 6.
    longest = std::max(longest, (a->beginTime + a->duration) * repeatFactorOf(*a) * (a->autoreverses ? 2 : 1));
  }
  return std::isinf(longest) ? anim::kEndlessGroupDuration : longest;
}

double QCMethod::totalInstanceDuration(const AnimationPtr& animation, int instanceCount) {
  const auto* group = dynamic_cast<const AnimationGroup*>(animation.get());
  if (!group || group->animations.empty()) return 0;
  double longest = 0;
  for (const AnimationPtr& a : group->animations) {
    if (!a) continue;
    const QVariant stored = a->userValues.value(QStringLiteral("instanceDelay"));
    bool isNumber = false;
    const float perInstance = stored.toFloat(&isNumber);
    // Start of the last instance: a delay of 0.1 with 5 instances gives 0.4. A missing or
    // non-numeric value counts as no delay.
    const double delay = isNumber ? static_cast<double>(perInstance) * (instanceCount - 1) : 0.0;
    // Passes after the first; with that 0.4 delay, duration 1 and 3 repeats the total is 0.4 + 1 +
    // 2 = 3.4.
    const double repeatPart = a->repeatCount > 1 ? a->duration * (static_cast<double>(a->repeatCount) - 1) : 0.0;
    const double total = delay + a->beginTime + (a->autoreverses ? a->duration : 0) + a->duration + repeatPart;
    longest = std::max(longest, total);
  }
  return std::isinf(longest) ? kEndlessInstanceDuration : longest;
}

AnimationPtr QCMethod::reversed(const AnimationPtr& animation, double totalDuration) {
  if (!animation) return animation;
  if (auto* group = dynamic_cast<AnimationGroup*>(animation.get())) {
    for (AnimationPtr& member : group->animations) {
      // Assigned back through the reference because the result may be a new wrapper group rather
      // than the member itself.
      member = reversed(member, totalDuration);
      if (member) member->fillMode = FillMode::both;
    }
    group->duration = QCMethod::totalDuration(group->animations);
    return animation;
  }
  double length = animation->duration + (animation->autoreverses ? animation->duration : 0);
  if (animation->repeatCount > 1) length *= static_cast<double>(animation->repeatCount);
  // Mirrors the animation within the span: begin 0.3 and length 0.5 in a span of 2 give a new
  // begin of 2 - 0.8 = 1.2.
  const double newBegin = totalDuration - (animation->beginTime + length);
  if (auto* basic = dynamic_cast<BasicAnimation*>(animation.get())) {
    // An auto-reversing animation already reads the same in both directions, so only its begin
    // time moves.
    if (!basic->autoreverses) {
      std::swap(basic->fromValue, basic->toValue);
      if (basic->timingFunction) basic->timingFunction = basic->timingFunction->reversed();
    }
  } else if (auto* keyframe = dynamic_cast<KeyframeAnimation*>(animation.get())) {
    if (!keyframe->autoreverses) {
      std::reverse(keyframe->values.begin(), keyframe->values.end());
      if (keyframe->timingFunction) keyframe->timingFunction = keyframe->timingFunction->reversed();
    }
  } else {
    return animation;
  }
  animation->beginTime = newBegin;
  if (newBegin > 0) {
    // The wrapper runs from its start to the end of the delayed animation (1.2 + 0.5 = 1.7 in the
    // example above), and the fill mode shows the first value during the wait. With a begin of
    // zero or less there is no wait and no wrapper.
    auto wrapper = AnimationGroup::make();
    wrapper->animations = {animation};
    wrapper->duration = QCMethod::totalDuration(wrapper->animations);
    animation->fillMode = FillMode::both;
    return wrapper;
  }
  return animation;
}

void QCMethod::commitPresentationValue(const AnimationPtr& animation, anim::Layer& layer) {
  if (!animation) return;
  if (const auto* group = dynamic_cast<const AnimationGroup*>(animation.get())) {
    // A group's values live under its members' key paths, so each member is committed separately.
    for (const AnimationPtr& member : group->animations) commitPresentationValue(member, layer);
    return;
  }
  if (animation->kind() == anim::Animation::Kind::group || animation->keyPath.isEmpty()) return;
  // Must run while the animation is still on the layer; after its removal this reads back just the
  // model value. The value includes every other animation running on that key path.
  const QVariant shown = layer.presentationValue(animation->keyPath);
  if (shown.isValid()) layer.setValue(animation->keyPath, shown);
}

QPainterPath QCMethod::cgPath(const BezierPath& path) {
  QPainterPath out;
  for (const BezierPath::Element& e : path.elements) {
    switch (e.op) {
      case BezierPath::Op::move: out.moveTo(e.points[0]); break;
      case BezierPath::Op::line: out.lineTo(e.points[0]); break;
      case BezierPath::Op::curve: out.cubicTo(e.points[0], e.points[1], e.points[2]); break;
      case BezierPath::Op::close: out.closeSubpath(); break;
    }
  }
  return out;
}

}  // namespace tessivo
