/*
 * Builds a window whose content comes entirely from its controller, which is made first with the
 * window as Qt parent and then supplies the view that fills the layout.
 */
#include "UI/MainWindow/TQMainWindow.h"

#include <QtWidgets/QVBoxLayout>

TQMainWindow::TQMainWindow(TQMainViewController::Environment environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      controller_(new TQMainViewController(std::move(environment), this)) {
  setWindowTitle(QStringLiteral("Tessivo"));
  resize(kDefaultSize);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (QWidget* content = controller_->view()) layout->addWidget(content);
}
