// The main window: frameless (its title bar is drawn by the content), showing the main controller's
// view; the window owns the controller.
#pragma once

#include <QtWidgets/QWidget>

#include "UI/MainWindow/TQMainViewController.h"

class TQMainWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kDefaultSize{1280, 800};

  // Makes the controller, and with its view the whole load sequence.
  explicit TQMainWindow(TQMainViewController::Environment environment = {}, QWidget* parent = nullptr);
  TQMainViewController& controller() const { return *controller_; }

 private:
  TQMainViewController* controller_;
};
