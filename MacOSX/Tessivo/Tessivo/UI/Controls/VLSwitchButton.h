// The application's on/off switch: a pill track and a round knob drawn from two animated layers.
// The knob slides right and the track turns green in 0.3 s when it goes on, and back when it goes
// off. A click toggles it and sends its action; writing the state from code sends nothing.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>

#include "Helpers/Definitions.h"
#include "UI/Base/VLAnimation.h"

class VLSwitchButton : public QWidget {
  Q_OBJECT

 public:
  using Completion = std::function<void(bool finished)>;

  explicit VLSwitchButton(QWidget* parent = nullptr);
  ~VLSwitchButton() override;

  // 1 on, 0 off, -1 until first set. Writing a different value animates; it never sends the action.
  int state() const { return state_; }
  void setState(int state);

  // When true, an animation that ends normally also leaves its end values in the layers.
  bool updateLayerValueForCompletedAnimation = false;
  VLMouseState mouseState() const { return mouseState_; }

  void animateOn(bool reverse = false, Completion completion = {});
  void animateOff(Completion completion = {});

  // The "bg" (track) and "oval" (knob) layers; null for another name.
  tessivo::anim::Layer* layer(const QString& name) const;
  // The switch's own layer, which carries the completion markers.
  tessivo::anim::Layer& ownLayer() { return ownLayer_; }

  // Shown now: the track's colour and the knob's centre, in the switch's y-up coordinates.
  QColor trackColor() const;
  QPointF knobCenter() const;

 signals:
  // The user clicked an enabled switch; the new state is already set.
  void action(VLSwitchButton* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setupLayers();
  void resetLayerProperties();
  QColor restingTrackColor() const;
  void addMarker(const QString& id, Completion completion);
  void animationDidStop(const tessivo::anim::AnimationPtr& animation, bool finished);
  void addGrouped(const QString& layerName, const tessivo::anim::AnimationPtr& animation, const QString& key,
                  std::optional<tessivo::anim::FillMode> fill, bool reverse);

  int state_ = -1;
  VLMouseState mouseState_ = VLMouseState::exit;
  std::map<QString, std::unique_ptr<tessivo::anim::Layer>> layers_;
  tessivo::anim::Layer ownLayer_;
  std::map<tessivo::anim::AnimationPtr, Completion> completionBlocks_;
  std::unique_ptr<tessivo::anim::LayerDriver> driver_;
  QPainterPath trackPath_;
  QPainterPath knobPath_;
};
