// Content controllers: the view from the class's own layout, and its load and appear hooks.
#include "UI/Base/VLViewController.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "UI/Base/NibRegistry.h"

VLViewController::VLViewController(const QString&, QObject* parent) : QObject(parent) {}

VLViewController::~VLViewController() {
  delete view_.data();  // null when a parent it was put into has deleted it
}

QString VLViewController::nibName() const {
  return tessivo::identifierOf(*metaObject());
}

QWidget* VLViewController::view() {
  if (!viewLoaded_) {
    viewLoaded_ = true;
    view_ = tessivo::NibRegistry::shared().instantiate(nibName(), this).release();
    if (view_) {
      view_->installEventFilter(this);
      viewDidLoad();
    }
  }
  return view_.data();
}

bool VLViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Show) viewDidAppear();
  return QObject::eventFilter(watched, event);
}
