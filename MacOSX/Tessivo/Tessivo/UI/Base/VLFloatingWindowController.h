// Base of the small floating windows (sign-in window, alert panel, popup): a VLWindow panel is
// made a frameless, translucent tool window that stays on top and shows without taking focus, and
// the window is shown and hidden with a 0.5-second fade of its opacity.
#pragma once

#include <QtCore/QPointer>

#include <functional>

#include "UI/Base/VLWindowController.h"

class QPropertyAnimation;

class VLFloatingWindowController : public VLWindowController {
  Q_OBJECT

 public:
  using VLWindowController::VLWindowController;
  ~VLFloatingWindowController() override;

  // Showing makes the window visible first (its opacity as it was), then fades it to 1; hiding
  // fades it to 0 and hides it at the end. A later call replaces a fade still running (whose
  // end then does nothing). Nothing happens without a window.
  virtual void setVisible(bool visible);
  void showOrHideWithIsShow(bool isShow) { setVisible(isShow); }
  // True while a fade runs.
  bool isFading() const;

  static constexpr int kFadeMilliseconds = 500;

 signals:
  // Once for each fade that ran to its end (true: to opacity 1), after its own completion (a
  // hide has hidden the window by then).
  void fadeFinished(bool visible);

 protected:
  // The panel set-up, for a VLWindow only; subclasses call it first when they override.
  void awakeFromNib() override;
  // Fades the window's opacity to `opacity`; `finished` runs once at the end unless a later fade
  // replaced this one.
  void fadeWindow(qreal opacity, std::function<void()> finished = {});

 private:
  QPointer<QPropertyAnimation> fade_;
};
