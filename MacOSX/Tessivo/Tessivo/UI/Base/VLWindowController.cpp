// Window controllers: the window from the class's layout, owned by the controller.
#include "UI/Base/VLWindowController.h"

#include <QtWidgets/QWidget>

#include "UI/Base/NibRegistry.h"

VLWindowController::VLWindowController(QWidget* window, QObject* parent)
    : QObject(parent), window_(window), windowLoaded_(window != nullptr) {}

VLWindowController::VLWindowController(const QString& windowNibName, QObject* parent)
    : QObject(parent), windowNibName_(windowNibName) {}

VLWindowController::~VLWindowController() {
  delete window_.data();
}

QString VLWindowController::windowNibName() const {
  // metaObject() is virtual, so the name comes from the most derived class that declares Q_OBJECT.
  return windowNibName_.isEmpty() ? tessivo::identifierOf(*metaObject()) : windowNibName_;
}

QWidget* VLWindowController::window() {
  if (!windowLoaded_) {
    // Set before loading: an awakeFromNib() override may call window() itself and must get this
    // window, not start another load. A failed load is not retried.
    windowLoaded_ = true;
    window_ = tessivo::NibRegistry::shared().instantiate(windowNibName(), this).release();
    if (window_) {
      awakeFromNib();
      windowDidLoad();
    }
  }
  return window_.data();
}

void VLWindowController::close() {
  // Tests the pointer instead of calling window(), so closing never loads a layout.
  if (window_) window_->hide();
}
