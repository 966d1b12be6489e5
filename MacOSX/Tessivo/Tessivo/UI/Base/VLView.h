// The application's base view: a painted box with a fill, rounded corners and a border, which
// lets mouse presses through to its parent unless told not to.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

class VLView : public QWidget {
  Q_OBJECT
  // Layout files set the fill by name; an invalid colour stands for absent.
  Q_PROPERTY(QColor backgroundColor READ backgroundColorOrInvalid WRITE setBackgroundColorOrInvalid)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
  Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
  Q_PROPERTY(bool allowClickThrough READ allowClickThrough WRITE setAllowClickThrough)

 public:
  explicit VLView(QWidget* parent = nullptr);

  // Absent: the colour style "White / 100" (opaque white when the theme lacks it). A new colour
  // shows at the next repaint; setting it asks for none.
  const std::optional<QColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<QColor> color) { backgroundColor_ = std::move(color); }
  QColor backgroundColorOrInvalid() const { return backgroundColor_.value_or(QColor()); }
  void setBackgroundColorOrInvalid(const QColor& color) {
    setBackgroundColor(color.isValid() ? std::optional<QColor>(color) : std::nullopt);
  }

  // Corner radius and border (drawn inside the bounds, following the corners); both repaint.
  qreal cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(qreal radius);
  qreal borderWidth() const { return borderWidth_; }
  void setBorderWidth(qreal width);
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& color);

  // True: a press on the view goes on to its parent. False: the view takes it. Other mouse
  // events follow the widget's own handling either way.
  bool allowClickThrough() const { return allowClickThrough_; }
  void setAllowClickThrough(bool allow) { allowClickThrough_ = allow; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The fill and border of the whole bounds; subclasses paint on top of it.
  void paintBackground(QPainter& painter) const;

 private:
  std::optional<QColor> backgroundColor_;
  qreal cornerRadius_ = 0;
  qreal borderWidth_ = 0;
  QColor borderColor_ = Qt::transparent;
  bool allowClickThrough_ = true;
};
