// The frameless panel window of the application's layouts: it can become active without a title
// bar, gives a VLView content the card look, and reports left presses and drags to its delegate
// while it is not the active window (so that an inactive panel can still be dragged).
#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class QMouseEvent;

class VLWindowDelegate {
 public:
  virtual ~VLWindowDelegate() = default;
  virtual void didMouseDown(QMouseEvent* event) = 0;
  virtual void didMouseDragged(QMouseEvent* event) = 0;
};

class VLWindow : public QWidget {
  Q_OBJECT

 public:
  explicit VLWindow(QWidget* parent = nullptr);

  // Held weakly; none at creation.
  void setWindowDelegate(std::weak_ptr<VLWindowDelegate> delegate) { windowDelegate_ = std::move(delegate); }

  // Puts `view` in as the window's content, filling it; a VLView becomes a card first: white
  // ("White / 100"), radius 8, a 2-point "Black / 3" border. Other widgets are left as they are.
  void setContentView(QWidget* view);
  QWidget* contentView() const { return contentView_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::weak_ptr<VLWindowDelegate> windowDelegate_;
  QWidget* contentView_ = nullptr;
};

// The application's common corner radius of cards and windows.
inline constexpr qreal kVLWindowCornerRadius = 8;
