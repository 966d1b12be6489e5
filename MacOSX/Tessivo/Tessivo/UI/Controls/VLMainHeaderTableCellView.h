// The header strip of a borderless floating window: close and minimise buttons that highlight
// under the pointer, a strip to drag the window by and, on the main screen, the window title.
#pragma once

#include <QtWidgets/QAbstractButton>

#include <memory>
#include <optional>

#include "UI/Controls/VLTableCellView.h"

// The owning floating window controller, as the header needs it.
class VLMainHeaderTableCellViewDelegate : public VLTableCellViewDelegate {
 public:
  // The window the header moves; may be none.
  virtual QWidget* headerWindow() = 0;
  // Fades the window in or out (out: hides it when done).
  virtual void showOrHide(bool isShow) = 0;
  // Asks the application to terminate, with the controller as the sender.
  virtual void terminateApplication() = 0;
};

class VLMainHeaderTableCellView : public VLTableCellView {
  Q_OBJECT

 public:
  explicit VLMainHeaderTableCellView(QWidget* parent = nullptr);
  ~VLMainHeaderTableCellView() override;

  // Always none: the header never shows hover or selection.
  State state() const override { return State::none; }
  void setState(State state) override;

  std::weak_ptr<VLMainHeaderTableCellViewDelegate> cellDelegate;
  QAbstractButton* closeButton() const { return closeButton_; }
  QAbstractButton* minimizeButton() const { return minimizeButton_; }
  bool closeHighlighted() const { return closeHighlight_; }
  bool minimizeHighlighted() const { return minimizeHighlight_; }
  QPointF locationInWindow() const { return locationInWindow_; }
  bool windowActive = true;

  // Where the window-title strip is drawn (aspect fill): the bounds on the main screen, else none.
  std::optional<QRectF> titleStripFrame() const;

  void closeAction();
  void minimizeAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setCloseImage(bool highlight);
  void setMinimizeImage(bool highlight);

  QAbstractButton* closeButton_;
  QAbstractButton* minimizeButton_;
  QPointF locationInWindow_;
  bool closeHighlight_ = false;
  bool minimizeHighlight_ = false;
};
