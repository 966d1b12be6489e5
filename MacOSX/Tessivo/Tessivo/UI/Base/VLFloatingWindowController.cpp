// Floating panels and their opacity fades.
#include "UI/Base/VLFloatingWindowController.h"

#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QWidget>

#include "UI/Base/VLWindow.h"

VLFloatingWindowController::~VLFloatingWindowController() {
  // The fade refers to the window, which the base deletes.
  delete fade_.data();
}

void VLFloatingWindowController::awakeFromNib() {
  auto* panel = qobject_cast<VLWindow*>(window());
  if (!panel) return;
  // Frameless, clear, floating above the others, shown without taking focus; X11 and Wayland
  // keep tool windows on every desktop of their own accord.
  panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  panel->setAttribute(Qt::WA_TranslucentBackground);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
}

bool VLFloatingWindowController::isFading() const {
  return fade_ && fade_->state() == QAbstractAnimation::Running;
}

void VLFloatingWindowController::fadeWindow(qreal opacity, std::function<void()> finished) {
  QWidget* target = window();
  if (!target) return;
  if (fade_) {
    // Replaced: its end must not act any more.
    fade_->disconnect(this);
    fade_->stop();
    fade_->deleteLater();
  }
  auto* fade = new QPropertyAnimation(target, "windowOpacity");
  fade->setDuration(kFadeMilliseconds);
  fade->setStartValue(target->windowOpacity());
  fade->setEndValue(opacity);
  fade_ = fade;
  connect(fade, &QAbstractAnimation::finished, this, [this, fade, opacity, finished = std::move(finished)] {
    // Without a compositor the platform may not keep the value; the end state holds regardless.
    if (QWidget* w = window()) w->setWindowOpacity(opacity);
    if (fade_ == fade) fade_ = nullptr;
    fade->deleteLater();
    if (finished) finished();
    emit fadeFinished(opacity > 0);
  });
  fade->start();
}

void VLFloatingWindowController::setVisible(bool visible) {
  QWidget* target = window();
  if (!target) return;
  if (visible) target->setVisible(true);
  fadeWindow(visible ? 1.0 : 0.0, [this, visible] {
    if (QWidget* w = window(); w && !visible) w->setVisible(false);
  });
}
