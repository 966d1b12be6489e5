// The modal alert frame: card layout by style, placement, fade and modal run.
#include "UI/Dialogs/VLAlertDialogPanel.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLViewController.h"
#include "UI/Base/VLWindow.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// Builds a fixed-width alert card around another controller's view and runs it as an
// application-modal window. The registered layout function creates the widgets and fills the
// panel's pointers, which awakeFromNib relies on when it wires closing and paints the card at zero
// opacity. showModal then picks insets for the style, hosts the view, sizes and places the window,
// starts the fade and blocks in the modal loop. dismiss ends that loop and empties the card, and
// closeAction adds the stored callback after it.
constexpr int kAlertPanelWidth = 480;
constexpr int kAlertPanelBottomInset = 32;
constexpr int kAlertPanelMinimumHeight = 160;
constexpr QSize kAlertPanelIconSize(48, 40);
constexpr QSize kAlertPanelCloseSize(32, 32);

// A style the theme lacks yields the fallback, so callers get a usable colour either way.
QColor alertPanelColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// Moves the panel by its background: the panel never becomes active, so its window reports
// every press and drag.
class AlertPanelMover final : public VLWindowDelegate {
 public:
  explicit AlertPanelMover(QWidget* window) : window_(window) {}
  void didMouseDown(QMouseEvent* event) override {
    // Keeps the cursor's offset from the window's corner. A press at (500, 300) on a window at
    // (450, 280) stores (50, 20), and a drag to (520, 310) then moves the window to (470, 290).
    if (window_) grab_ = event->globalPosition().toPoint() - window_->pos();
  }
  void didMouseDragged(QMouseEvent* event) override {
    if (window_) window_->move(event->globalPosition().toPoint() - grab_);
  }

 private:
  QPointer<QWidget> window_;
  QPoint grab_;
};

}  // namespace

// The panel's window layout: the card with the icon, the content area and the close button.
class VLAlertDialogPanelLayout {
 public:
  static QWidget* make(QObject* owner) {
    auto* window = new VLWindow();
    auto* card = new VLView();
    window->setContentView(card);
    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("alertImageView"));
    icon->setFixedSize(kAlertPanelIconSize);
    icon->setScaledContents(true);
    auto* alert = new VLView(card);
    alert->setObjectName(QStringLiteral("alertView"));
    // showModal adds the hosted view to this layout and applyInsets measures it, so the alert view
    // must keep one. Zero margins let the content fill the area.
    auto* pins = new QVBoxLayout(alert);
    pins->setContentsMargins(0, 0, 0, 0);
    pins->setSpacing(0);
    QPushButton* close = tessivo::makeImageButton(card, kAlertPanelCloseSize);
    close->setObjectName(QStringLiteral("closeButton"));
    // The pointers are private to the panel, so they are set here through friendship. With an
    // owner of another type the widgets are still built but stay unconnected.
    if (auto* panel = qobject_cast<VLAlertDialogPanel*>(owner)) {
      panel->contentView_ = card;
      panel->alertView_ = alert;
      panel->closeButton_ = close;
      panel->alertImageView_ = icon;
      QObject::connect(close, &QPushButton::clicked, panel, &VLAlertDialogPanel::closeAction);
    }
    return window;
  }
};

namespace {
const tessivo::NibRegistration gVLAlertDialogPanelLayout(QStringLiteral("VLAlertDialogPanel"),
                                                         &VLAlertDialogPanelLayout::make);
}

VLAlertDialogPanel::Insets VLAlertDialogPanel::standardInsets() {
  Insets insets;
  insets.alertTop = 32;
  // 32 + 48 + 24 = 104, which leaves the content 480 - 104 - 32 = 344 wide.
  insets.alertLeft = 32 + kAlertPanelIconSize.width() + 24;
  insets.alertRight = 32;
  insets.iconTop = 32;
  insets.iconLeft = 32;
  return insets;
}

VLAlertDialogPanel::VLAlertDialogPanel(QObject* parent) : VLFloatingWindowController(QString(), parent) {}

VLAlertDialogPanel::~VLAlertDialogPanel() = default;

void VLAlertDialogPanel::awakeFromNib() {
  VLFloatingWindowController::awakeFromNib();
  setUpAppearance();
  // Closed by the window manager or Escape: as its close button.
  tessivo::setCloseAnswer(window(), [self = QPointer<VLAlertDialogPanel>(this)] {
    // The QPointer reads null once the panel is destroyed, so a late close request does nothing.
    if (self) self->closeAction();
  });
}

void VLAlertDialogPanel::setUpAppearance() {
  QWidget* panel = window();
  if (auto* vlWindow = qobject_cast<VLWindow*>(panel)) {
    auto mover = std::make_shared<AlertPanelMover>(panel);
    vlWindow->setWindowDelegate(mover);
    // The window holds its delegate weakly; the panel keeps it alive.
    mover_ = std::move(mover);
  }
  const QColor red = alertPanelColor(VLColorStyleEnum::mainRed, QColor(255, 91, 82));
  const QColor white = alertPanelColor(VLColorStyleEnum::white100, Qt::white);
  tessivo::setButtonImage(closeButton_, tessivo::StyleKitBrevast::imageOfAlertCloseButtonWithMainRed(red, white));
  if (contentView_) contentView_->setBackgroundColor(white);
  if (alertView_) alertView_->setBackgroundColor(white);
  if (alertImageView_) {
    const tessivo::LazyImage icon = tessivo::StyleKitBrevast::imageOfCameraIssueIconWithMainRed(
        red, alertPanelColor(VLColorStyleEnum::mainRedLight, QColor(255, 222, 220)));
    // The icon keeps its 48 by 40 logical size but is rendered for the window's pixel ratio, 96 by
    // 80 pixels at a ratio of 2. The ratio is read once, at set-up.
    alertImageView_->setPixmap(icon.toIcon().pixmap(kAlertPanelIconSize, panel->devicePixelRatioF()));
  }
  // Invisible until showModal fades it in.
  panel->setWindowOpacity(0.0);
}

// Positions the card's children by hand and fixes the window's size. It measures the content, so
// the hosted view must already be in the alert view's layout.
void VLAlertDialogPanel::applyInsets() {
  QWidget* panel = window();
  if (!panel || !contentView_ || !alertView_) return;
  const int alertWidth = std::max(1, kAlertPanelWidth - insets_.alertLeft - insets_.alertRight);
  QLayout* pins = alertView_->layout();
  // Wrapped text gets taller as it gets narrower, so the height is asked for at the final width.
  // Content without that dependency gives its size hint.
  const int contentHeight = pins->hasHeightForWidth() ? pins->heightForWidth(alertWidth) : pins->sizeHint().height();
  alertView_->setGeometry(insets_.alertLeft, insets_.alertTop, alertWidth, std::max(0, contentHeight));
  // Standard content 60 high gives 32 + 60 + 32 = 124, raised to 160; content 120 high gives 184.
  const int height = std::max(kAlertPanelMinimumHeight, insets_.alertTop + contentHeight + kAlertPanelBottomInset);
  panel->setFixedSize(kAlertPanelWidth, height);
  if (alertImageView_) {
    // QRect's integer centre falls one short for an even width, hence the + 1. Content from x 24
    // and 432 wide has centre 239, so the icon starts at 239 + 1 - 24 = 216 and its middle is at
    // 240.
    const int iconX = insets_.iconLeft ? *insets_.iconLeft
                                       : alertView_->geometry().center().x() + 1 - kAlertPanelIconSize.width() / 2;
    alertImageView_->move(iconX, insets_.iconTop);
    // Set on each layout, so an icon hidden by one style returns with the next.
    alertImageView_->setVisible(!insets_.iconHidden);
  }
  if (closeButton_) {
    // The button covers x 436 to 468 and y 12 to 44. Standard content reaches x 448 and starts at
    // y 32, so the two overlap and the button has to be raised to stay clickable.
    closeButton_->move(kAlertPanelWidth - 12 - kAlertPanelCloseSize.width(), 12);
    closeButton_->raise();
  }
}

void VLAlertDialogPanel::showModal(std::shared_ptr<VLViewController> viewController, quint8 style,
                                   std::function<void()> onClose) {
  QWidget* panel = window();
  if (!panel || !viewController || !alertView_) return;
  closeCallback_ = std::move(onClose);
  // This shared reference keeps the content controller alive until dismiss.
  viewController_ = std::move(viewController);
  QWidget* content = viewController_->view();

  // Starts from the standard values so that nothing from an earlier style carries over.
  insets_ = standardInsets();
  switch (static_cast<Style>(style)) {
    case Style::centeredIcon:
      // The icon ends at 32 + 40 = 72, so 96 leaves a gap of 24 below it. The reset iconLeft makes
      // applyInsets centre the icon.
      insets_.alertTop = 96;
      insets_.alertLeft = 24;
      insets_.alertRight = 24;
      insets_.iconLeft.reset();
      insets_.iconTop = 32;
      break;
    case Style::noIcon:
      insets_.iconHidden = true;
      insets_.alertLeft = 24;
      insets_.alertRight = 24;
      break;
    case Style::standard:
    default:
      break;
  }
  if (content) {
    alertView_->layout()->addWidget(content);
    content->show();
  }
  applyInsets();

  QScreen* screen = tessivo::placement::mainScreen();
  if (!screen) return;
  panel->move(tessivo::placement::alertPanelPosition(screen->geometry(), panel->size()));
  // Qt applies a change of modality only when a window is shown, so this precedes show().
  panel->setWindowModality(Qt::ApplicationModal);
  panel->show();
  // Started before the blocking call below; after it, the fade would wait for the loop to end.
  fadeWindow(1.0);
  tessivo::runModalForWindow(panel);
}

void VLAlertDialogPanel::dismiss() {
  QWidget* panel = window();
  tessivo::abortModalForWindow(panel);
  if (panel) panel->hide();
  if (alertView_) {
    // The hosted views belong to their controllers: taken out, not deleted.
    for (QWidget* child : alertView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      alertView_->layout()->removeWidget(child);
      child->hide();
      child->setParent(nullptr);
    }
  }
  // Released after the view has left the card, since this may be the last reference to the
  // controller.
  viewController_.reset();
}

void VLAlertDialogPanel::closeAction() {
  // The panel is taken down first, so the callback runs with the window already hidden.
  dismiss();
  if (closeCallback_) {
    // The copy keeps the function alive while it runs, even if the callback replaces
    // closeCallback_ or destroys the panel.
    const std::function<void()> callback = closeCallback_;
    callback();
  }
}
