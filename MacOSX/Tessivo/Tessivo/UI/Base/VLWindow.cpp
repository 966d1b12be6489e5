// The panel window: card styling of its content and the delegate's mouse reports.
#include "UI/Base/VLWindow.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QVBoxLayout>

#include "UI/Base/VLView.h"
#include "UI/Styles/VLStyleManager.h"

VLWindow::VLWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // The card's rounded corners show what is behind the window.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void VLWindow::setContentView(QWidget* view) {
  if (auto* card = qobject_cast<VLView*>(view)) {
    const VLStyleManager& theme = VLStyleManager::shared();
    card->setBackgroundColor(theme.color(VLColorStyleEnum::white100));
    card->setCornerRadius(kVLWindowCornerRadius);
    card->setBorderColor(theme.color(VLColorStyleEnum::black3).value_or(QColor(Qt::transparent)));
    card->setBorderWidth(2);
  }
  if (contentView_ == view) return;
  if (contentView_) {
    layout()->removeWidget(contentView_);
    contentView_->deleteLater();
  }
  contentView_ = view;
  if (view) layout()->addWidget(view);
}

void VLWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every mouse event of the window passes its QWindow first, whichever child it is meant for.
  if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

bool VLWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && !isActiveWindow()) {
    const std::shared_ptr<VLWindowDelegate> delegate = windowDelegate_.lock();
    if (delegate && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        delegate->didMouseDown(mouse);
      } else if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        delegate->didMouseDragged(mouse);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}
