// The custom title bar of the borderless windows: the logo (or, for dialogs, a title with a small
// logo), a close and a minimise button that light up under the pointer, and dragging. It does not
// act itself: presses and drags go to its delegate.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>

#include <memory>
#include <optional>

#include "UI/Base/VLView.h"

class QPushButton;

class TQTitleBarViewDelegate {
 public:
  virtual ~TQTitleBarViewDelegate() = default;
  virtual void closeClicked() = 0;
  virtual void minimizeClicked() = 0;
  // The window position (global, top-left corner) that keeps the grabbed point under the pointer.
  // A delegate may move the window there, or hand the drag to QWindow::startSystemMove().
  virtual void needMoveWindowTo(QPoint origin) = 0;
};

class TQTitleBarView : public VLView {
  Q_OBJECT

 public:
  // Set up at once. In dialog mode the minimise button is hidden; a later setIsDialog() only
  // redraws, the button keeps the visibility it got here.
  explicit TQTitleBarView(QWidget* parent = nullptr, bool isDialog = false);
  ~TQTitleBarView() override;

  // Held weakly; none at creation.
  void setDelegate(std::weak_ptr<TQTitleBarViewDelegate> delegate) { delegate_ = std::move(delegate); }

  bool isDialog() const { return isDialog_; }
  void setIsDialog(bool isDialog);
  // The title of dialog mode; none draws the empty text.
  const std::optional<QString>& title() const { return title_; }
  void setTitle(std::optional<QString> title);

  QPushButton* closeButton() const { return closeButton_; }
  QPushButton* minimizeButton() const { return minimizeButton_; }
  // Window-relative point of the last press in the bar; (0, 0) before any.
  QPoint locationInWindow() const { return locationInWindow_; }
  // The buttons are drawn inactive when false; nothing here changes it.
  bool windowActive() const { return windowActive_; }

 public slots:
  void closeAction();
  void minimizeAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Hover of the two buttons.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateCloseImage(bool highlight);
  void updateMinimizeImage(bool highlight);
  void layoutButtons();

  QPushButton* closeButton_ = nullptr;
  QPushButton* minimizeButton_ = nullptr;
  std::weak_ptr<TQTitleBarViewDelegate> delegate_;
  bool isDialog_ = false;
  std::optional<QString> title_;
  QPoint locationInWindow_;
  bool windowActive_ = true;
};
