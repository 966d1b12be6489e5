/*
 * Draws the header strip and turns pointer input on it into requests to a weakly held delegate:
 * terminate, hide the window or name the window to move. The constructor makes two child buttons
 * and filters their events, so entering or leaving one rebuilds its icon with or without the
 * highlight, while clicks go to closeAction() and minimizeAction(). A drag spans two handlers: the
 * press stores a point in the window, and the move handler subtracts it from the pointer's place
 * on screen. Once the delegate is gone, clicks and drags have no effect.
 */
#include "UI/Controls/VLMainHeaderTableCellView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QToolButton>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"

namespace {

// Fixed button colours of the header (not theme styles).
QColor headerBlack100() { return QColor::fromRgbF(0.11f, 0.161f, 0.192f); }
QColor headerMainRed() { return QColor::fromRgbF(1.0f, 0.356f, 0.323f); }
QColor headerTitleBlue() { return QColor::fromRgbF(0.114f, 0.655f, 1.0f); }

// The parent owns the button. Border and padding are stripped so that an icon as large as the
// frame fills it, and a click leaves keyboard focus where it was.
QAbstractButton* makeHeaderButton(QWidget* parent, QRect frame) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setGeometry(frame);
  button->setIconSize(frame.size());
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

VLMainHeaderTableCellView::VLMainHeaderTableCellView(QWidget* parent)
    : VLTableCellView(parent),
      closeButton_(makeHeaderButton(this, QRect(12, 12, 12, 12))),
      minimizeButton_(makeHeaderButton(this, QRect(32, 12, 12, 12))) {
  resize(400, 37);
  // The buttons' own enter and leave stand for their tracking areas.
  closeButton_->installEventFilter(this);
  minimizeButton_->installEventFilter(this);
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { closeAction(); });
  connect(minimizeButton_, &QAbstractButton::clicked, this, [this] { minimizeAction(); });
  // The buttons have no icon until these first calls.
  setCloseImage(false);
  setMinimizeImage(false);
}

// The child buttons are deleted later, in the QWidget destructor, when this class's part of the
// object no longer exists; their events must stop coming here before that.
VLMainHeaderTableCellView::~VLMainHeaderTableCellView() {
  closeButton_->removeEventFilter(this);
  minimizeButton_->removeEventFilter(this);
}

void VLMainHeaderTableCellView::setState(State) { VLTableCellView::setState(State::none); }

void VLMainHeaderTableCellView::closeAction() {
  if (const auto d = cellDelegate.lock()) d->terminateApplication();
}

void VLMainHeaderTableCellView::minimizeAction() {
  if (const auto d = cellDelegate.lock()) d->showOrHide(false);
}

// windowActive is read while the icon is built, so it must be set before this call to show in it.
void VLMainHeaderTableCellView::setCloseImage(bool highlight) {
  closeHighlight_ = highlight;
  closeButton_->setIcon(
      tessivo::StyleKitBrevast::imageOfCloseButtonWithBlack100(headerBlack100(), headerMainRed(), highlight, !windowActive)
          .toIcon());
}

void VLMainHeaderTableCellView::setMinimizeImage(bool highlight) {
  minimizeHighlight_ = highlight;
  minimizeButton_->setIcon(
      tessivo::StyleKitBrevast::imageOfMinimizeButtonWithBlack100(headerBlack100(), highlight, !windowActive).toIcon());
}

bool VLMainHeaderTableCellView::eventFilter(QObject* watched, QEvent* event) {
  const bool entered = event->type() == QEvent::Enter;
  if (entered || event->type() == QEvent::Leave) {
    if (watched == closeButton_) {
      setCloseImage(entered);
    } else if (watched == minimizeButton_) {
      setMinimizeImage(entered);
    }
  }
  // Handing the event on, rather than returning true, lets the button handle its own enter and
  // leave too.
  return VLTableCellView::eventFilter(watched, event);
}

// The cell's own hover changes nothing: the header never leaves none.
void VLMainHeaderTableCellView::enterEvent(QEnterEvent* event) { QWidget::enterEvent(event); }
void VLMainHeaderTableCellView::leaveEvent(QEvent* event) { QWidget::leaveEvent(event); }

void VLMainHeaderTableCellView::mousePressEvent(QMouseEvent* event) {
  // For a widget the scene position is relative to its window, which is what the manual move below
  // needs.
  locationInWindow_ = event->scenePosition();
  event->accept();
}

void VLMainHeaderTableCellView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const auto d = cellDelegate.lock();
  QWidget* window = d ? d->headerWindow() : nullptr;
  if (!window) return;
  // The window system moves the window where it can; elsewhere it follows the pointer.
  if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove()) return;
  // Pressed at (50, 10) in the window with the pointer now at (650, 310) on screen, the window
  // goes to (600, 300), so the pressed point stays under the pointer.
  window->move((event->globalPosition() - locationInWindow_).toPoint());
}

void VLMainHeaderTableCellView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void VLMainHeaderTableCellView::paintEvent(QPaintEvent* event) {
  // The base paints first, so the title lies over the cell's background.
  VLTableCellView::paintEvent(event);
  const std::optional<QRectF> strip = titleStripFrame();
  if (!strip) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), false);
  tessivo::StyleKitBrevast::drawMainWindowTitleWithFrame(
      ctx, *strip, static_cast<qint64>(tessivo::StyleKitBrevast::ResizingBehavior::aspectFill), headerTitleBlue());
}

std::optional<QRectF> VLMainHeaderTableCellView::titleStripFrame() const {
  if (!forMainScreen) return std::nullopt;
  return QRectF(0, 0, width(), height());
}
