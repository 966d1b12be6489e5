// A push button whose face its delegate paints, told whether the button is highlighted.
#pragma once

#include <QtWidgets/QAbstractButton>

#include <memory>

class QPainter;
class VLDrawButton;

class VLDrawButtonDelegate {
 public:
  virtual ~VLDrawButtonDelegate() = default;
  // Paints the face into `frame` (the button's bounds, y downwards, as the faces were drawn for
  // flipped buttons).
  virtual void drawButton(VLDrawButton& button, QPainter& painter, const QRectF& frame, bool highlight) = 0;
};

class VLDrawButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Starts without a title: the delegate's face shows one. A title set later is drawn centred
  // before the delegate paints.
  explicit VLDrawButton(QWidget* parent = nullptr);

  // Held weakly: the delegate is normally the button's owner.
  void setDelegate(std::weak_ptr<VLDrawButtonDelegate> delegate);

  // Pressed, checked, or the pointer inside it (hover counts only while its window is active).
  bool highlight() const;
  bool isPointerInside() const { return pointerInside_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::weak_ptr<VLDrawButtonDelegate> delegate_;
  bool pointerInside_ = false;
};
