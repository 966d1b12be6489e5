// The floating popup: hosting, placement, fades, delayed and modal dismissal.
#include "UI/Dialogs/VLNotificationWindowController.h"

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <limits>

#include "Services/ApplicationLog.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLViewController.h"
#include "UI/Base/VLWindow.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Styles/VLStyleManager.h"

namespace {
// Shows any controller's view in a small popup card that can time out or run modally. show hosts
// the view, sizes the window, places it by a point or in a corner, fades it in and sets the timer,
// entering the modal loop last if asked. The timer, the window's close request and direct callers
// all end in dismiss, which uses the mode recorded by show to decide whether there is a loop to
// end.
constexpr QSize kNotificationCardSize(300, 120);
}

// The popup's window layout: one card that receives the hosted view.
class VLNotificationWindowLayout {
 public:
  static QWidget* make(QObject* owner) {
    auto* window = new VLWindow();
    auto* card = new VLView();
    card->setObjectName(QStringLiteral("contentView"));
    // A floor, not a fixed size: small content still gets a card of 300 by 120, and larger content
    // can grow it.
    card->setMinimumSize(kNotificationCardSize);
    auto* pins = new QVBoxLayout(card);
    pins->setContentsMargins(0, 0, 0, 0);
    pins->setSpacing(0);
    window->setContentView(card);
    if (auto* controller = qobject_cast<VLNotificationWindowController*>(owner)) controller->contentView_ = card;
    return window;
  }
};

namespace {
const tessivo::NibRegistration gVLNotificationWindowLayout(QStringLiteral("VLNotificationWindowController"),
                                                           &VLNotificationWindowLayout::make);
}

VLNotificationWindowController::VLNotificationWindowController(QObject* parent)
    : VLFloatingWindowController(QString(), parent) {}

VLNotificationWindowController::~VLNotificationWindowController() {
  TQ_APPLOG(info, "Dismiss VLNotificationWindowController");
}

void VLNotificationWindowController::awakeFromNib() {
  VLFloatingWindowController::awakeFromNib();
  // Closed by the window manager or Escape: dismissed, as its own end.
  tessivo::setCloseAnswer(window(), [self = QPointer<VLNotificationWindowController>(this)] {
    if (self) self->dismiss();
  });
  if (contentView_) contentView_->setBackgroundColor(VLStyleManager::shared().color(VLColorStyleEnum::white100));
}

void VLNotificationWindowController::show(VLViewController* viewController, std::optional<QPoint> at, bool modal,
                                          double dismissAfter) {
  QWidget* popup = window();
  if (!popup || !contentView_ || !viewController) return;
  QWidget* content = viewController->view();
  // Kept for dismiss, which may run much later from the timer.
  modalMode_ = modal;
  if (content) {
    contentView_->layout()->addWidget(content);
    content->show();
  }
  // Runs after the content is added and before placement, because both placements below depend on
  // the resulting size.
  popup->adjustSize();
  // Transparent before it becomes visible, so the popup does not flash at its old position before
  // the move.
  popup->setWindowOpacity(0.0);
  // Has to come before the window is shown, as Qt ignores a modality change on a visible window.
  if (modal) popup->setWindowModality(Qt::ApplicationModal);
  popup->setVisible(true);

  QPoint origin;
  if (at) {
    QScreen* screen = tessivo::placement::screenAt(*at);
    if (!screen) return;
    // Placement on a point goes by the card's size; the corner placement goes by the whole
    // window's.
    origin = tessivo::placement::popupPointPosition(*at, screen->availableGeometry(), contentView_->size());
  } else {
    QScreen* screen = tessivo::placement::mainScreen();
    if (!screen) return;
    origin = tessivo::placement::popupCornerPosition(screen->availableGeometry(), popup->size());
  }
  popup->move(origin);
  popup->raise();
  fadeWindow(1.0);

  // Not-a-number schedules nothing, as infinity does; negative delays dismiss at once.
  if (dismissAfter < std::numeric_limits<double>::infinity()) {
    // 2.5 seconds becomes 2500 ms and -1 becomes 0. Clamping happens in double because converting
    // a value beyond int's range is undefined; the cap is about 24.8 days.
    const double ms = std::clamp(dismissAfter * 1000.0, 0.0, static_cast<double>(std::numeric_limits<int>::max()));
    // Passing this as the context cancels the call if the controller is destroyed first.
    QTimer::singleShot(static_cast<int>(ms), this, &VLNotificationWindowController::dismiss);
  }
  // Blocks until the loop ends, so the fade and the timer must already be started.
  if (modal) tessivo::runModalForWindow(popup);
}

void VLNotificationWindowController::dismiss() {
  QWidget* popup = window();
  if (!popup) return;
  // A popup that is not modal stays visible during the fade and closes when it ends.
  fadeWindow(0.0, [this] { close(); });
  if (modalMode_) {
    // A modal popup does not wait for the fade: the loop is ended and the window hidden now, so
    // the blocked show can return.
    tessivo::abortModalForWindow(popup);
    popup->hide();
  }
}
