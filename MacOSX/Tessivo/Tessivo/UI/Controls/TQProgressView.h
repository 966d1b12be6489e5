// A thin progress bar with its value printed beside it as a percentage (the update download).
#pragma once

#include <QtCore/QString>

#include "UI/Base/VLView.h"

class TQProgressView : public VLView {
  Q_OBJECT
  Q_PROPERTY(double percent READ percent WRITE setPercent)

 public:
  explicit TQProgressView(QWidget* parent = nullptr);

  // A fraction, 1 meaning complete; drawn limited to 0..1, a value that is not a number as 0.
  double percent() const { return percent_; }
  void setPercent(double percent);

  // The fraction drawn and the label printed for a value ("42.51%").
  static double drawnFraction(double percent);
  static QString labelText(double percent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double percent_ = 0;
};
