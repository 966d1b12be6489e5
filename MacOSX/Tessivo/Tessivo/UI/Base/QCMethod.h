// Helpers the layer-animated controls build their animations with: grouping with a computed
// duration, how long a set of animations runs, playing one backwards inside a span, keeping what
// shows once an animation goes, and turning a Bezier element list into a painter path.
#pragma once

#include <QtCore/QPointF>
#include <QtGui/QPainterPath>

#include <optional>
#include <vector>

#include "UI/Base/VLAnimation.h"

namespace tessivo {

// A Bezier path as a list of elements (move, line, cubic curve, close), in layer coordinates.
struct BezierPath {
  enum class Op { move, line, curve, close };
  struct Element {
    Op op;
    QPointF points[3];  // move and line: [0]; curve: control 1, control 2, end point
  };
  std::vector<Element> elements;
  BezierPath& moveTo(QPointF p) { return add({Op::move, {p, {}, {}}}); }
  BezierPath& lineTo(QPointF p) { return add({Op::line, {p, {}, {}}}); }
  BezierPath& curveTo(QPointF end, QPointF control1, QPointF control2) {
    return add({Op::curve, {control1, control2, end}});
  }
  BezierPath& close() { return add({Op::close, {}}); }

 private:
  BezierPath& add(Element e) {
    elements.push_back(e);
    return *this;
  }
};

struct QCMethod {
  // A group of `animations`; with a fill mode every member and the group take it and the group
  // stays after completion. Its duration: the instance duration for an instancing layer, else
  // totalDuration of the members.
  static std::shared_ptr<anim::AnimationGroup> group(std::vector<anim::AnimationPtr> animations,
                                                     std::optional<anim::FillMode> fillMode, bool forInstanceLayer,
                                                     int instanceCount);
  // Largest (begin + duration) x repeats x (2 when auto-reversing); endless: 2^63 s; none: 0.
  static double totalDuration(const std::vector<anim::AnimationPtr>& animations);
  // For a group replicated into `instanceCount` instances, with each member's "instanceDelay";
  // anything but a non-empty group: 0; endless: 1000 s.
  static double totalInstanceDuration(const anim::AnimationPtr& animation, int instanceCount);
  // Plays `animation` backwards so that it ends where a span of `totalDuration` would have
  // started it: the same object (changed in place) or a new group wrapping it.
  static anim::AnimationPtr reversed(const anim::AnimationPtr& animation, double totalDuration);
  // Sets on `layer` the values its animation shows now at each animated key path.
  static void commitPresentationValue(const anim::AnimationPtr& animation, anim::Layer& layer);
  static QPainterPath cgPath(const BezierPath& path);
};

}  // namespace tessivo
