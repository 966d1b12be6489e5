// The labelled slider: a painted inner slider (bar and knob from the artwork class, no tick
// marks drawn) with a row of value labels under it, fed by a data source.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QSlider>

#include <memory>
#include <vector>

class TQSliderView;

// Colours and frames the cell hands to the bar and knob routines.
class VLSliderCell {
 public:
  struct Call {
    QRectF frame;
    qint64 resizing;
    QColor first;   // bar: black3; knob: mainGreen
    QColor second;  // black10
    bool enabled;
  };
  static Call bar(const QRectF& barRect, bool enabled);
  // With tick marks the knob sits 1 point lower (the slider is drawn y-down).
  static Call knob(const QRectF& knobRect, bool enabled, int tickMarks);
};

// The inner slider: values between a minimum and a maximum as numbers, optionally only at its
// tick marks; painted through VLSliderCell.
class VLSlider : public QSlider {
  Q_OBJECT

 public:
  explicit VLSlider(QWidget* parent = nullptr);

  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  void setRange(double minimum, double maximum);
  double doubleValue() const;
  void setDoubleValue(double value);
  int numberOfTickMarks() const { return tickMarks_; }
  void setNumberOfTickMarks(int count);
  bool allowsTickMarkValuesOnly() const { return tickValuesOnly_; }
  void setAllowsTickMarkValuesOnly(bool only);

  QRectF barRect() const;
  QRectF knobRect() const;
  QSize sizeHint() const override;

 signals:
  // The user moved the slider (continuously while dragging); not sent for values set in code.
  void userValueChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void resetSteps(double keep);
  double min_ = 0;
  double max_ = 1;
  int tickMarks_ = 0;
  bool tickValuesOnly_ = false;
  bool userInput_ = false;
};

// What a slider view asks of its owner; each call gets the asking view.
class TQSliderViewDataSource {
 public:
  virtual ~TQSliderViewDataSource() = default;
  // First element the minimum, last the maximum.
  virtual std::vector<double> rangeOf(TQSliderView& view) = 0;
  virtual QStringList rangeTitleOf(TQSliderView& view) = 0;
  virtual double rangeSlideValueFor(TQSliderView& view) = 0;
  virtual bool isUseTickMarkOf(TQSliderView& view) = 0;
  virtual bool isEnableOf(TQSliderView& view) = 0;
};

class TQSliderView : public QWidget {
  Q_OBJECT

 public:
  explicit TQSliderView(QWidget* parent = nullptr);

  VLSlider* slider() const { return slider_; }
  // Held weakly.
  std::weak_ptr<TQSliderViewDataSource> dataSource;
  const QStringList& rangeTitle() const { return rangeTitle_; }

  // Asks the data source for titles, range, tick marks, value and enabled state. A range that is
  // empty, reversed or not finite, or a value that is not finite, keeps what the slider had.
  void reloadData();

  // The labels' rectangles, y-up from the view's bottom edge, left to right.
  std::vector<QRectF> labelFrames() const;

 signals:
  // The slider moved; read the value from sender->slider().
  void action(TQSliderView* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  VLSlider* slider_;
  QStringList rangeTitle_;
};
