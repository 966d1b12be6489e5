// The title bar: logo or dialog title, window buttons with hover images, drags reported.
#include "UI/Controls/TQTitleBarView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QPushButton>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// The window buttons' own colours, not theme styles.
const QColor kTitleBarBlack100 = QColor::fromRgbF(0.11f, 0.161f, 0.192f, 1.0f);
const QColor kTitleBarMainRed = QColor::fromRgbF(1.0f, 0.356f, 0.323f, 1.0f);
constexpr int kTitleBarButtonSide = 12;

// Gives the theme's colour for the style, or the fallback when the theme has none, so the bar can
// be painted either way.
QColor titleBarThemeColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

}  // namespace

// Both buttons must exist before their images are set and layoutButtons() moves them, as those
// helpers use the pointers without a check.
TQTitleBarView::TQTitleBarView(QWidget* parent, bool isDialog) : VLView(parent), isDialog_(isDialog) {
  setBackgroundColor(titleBarThemeColor(VLColorStyleEnum::black60, QColor(0, 0, 0, 153)));
  // The bar takes its presses itself: they start drags.
  setAllowClickThrough(false);
  closeButton_ = tessivo::makeImageButton(this, {kTitleBarButtonSide, kTitleBarButtonSide});
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  minimizeButton_ = tessivo::makeImageButton(this, {kTitleBarButtonSide, kTitleBarButtonSide});
  minimizeButton_->setObjectName(QStringLiteral("minimizeButton"));
  connect(closeButton_, &QPushButton::clicked, this, &TQTitleBarView::closeAction);
  connect(minimizeButton_, &QPushButton::clicked, this, &TQTitleBarView::minimizeAction);
  // The pointer entering or leaving a button is delivered to the button, so the bar has to filter
  // its events to switch the hover image.
  closeButton_->installEventFilter(this);
  minimizeButton_->installEventFilter(this);
  updateCloseImage(false);
  updateMinimizeImage(false);
  layoutButtons();
  if (isDialog_) minimizeButton_->hide();
}

TQTitleBarView::~TQTitleBarView() = default;

void TQTitleBarView::setIsDialog(bool isDialog) {
  isDialog_ = isDialog;
  update();
}

void TQTitleBarView::setTitle(std::optional<QString> title) {
  title_ = std::move(title);
  update();
}

void TQTitleBarView::closeAction() {
  // The locked pointer keeps the delegate alive through the call, even if handling the click drops
  // its other owners. With no delegate the click does nothing.
  if (auto delegate = delegate_.lock()) delegate->closeClicked();
}

void TQTitleBarView::minimizeAction() {
  if (auto delegate = delegate_.lock()) delegate->minimizeClicked();
}

void TQTitleBarView::updateCloseImage(bool highlight) {
  // The last argument is the inactive flag, hence the negation.
  tessivo::setButtonImage(closeButton_, tessivo::StyleKitBrevast::imageOfCloseButtonWithBlack100(
                                            kTitleBarBlack100, kTitleBarMainRed, highlight, !windowActive_));
}

void TQTitleBarView::updateMinimizeImage(bool highlight) {
  tessivo::setButtonImage(minimizeButton_, tessivo::StyleKitBrevast::imageOfMinimizeButtonWithBlack100(
                                               kTitleBarBlack100, highlight, !windowActive_));
}

void TQTitleBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter);
  const QColor white = titleBarThemeColor(VLColorStyleEnum::white100, Qt::white);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), false);
  if (isDialog_) {
    // Starts at 70 to clear the minimise button, which ends at 56, and leaves 10 free at the
    // right. A bar 300 wide and 40 high gives x 70, y 3, width 220, height 30.
    const QRectF frame(70, (height() - 30) / 2.0 - 2, width() - 80, 30);
    tessivo::StyleKitBrevast::drawTQWindowTitleCanvasWithFrame(ctx, frame, white, title_.value_or(QString()), true);
  } else {
    tessivo::StyleKitBrevast::drawTQLogoCanvasWithFrame(
        ctx, QRectF(108, 16, 191, 30), static_cast<qint64>(tessivo::StyleKitBrevast::ResizingBehavior::center), white);
  }
}

void TQTitleBarView::resizeEvent(QResizeEvent* event) {
  VLView::resizeEvent(event);
  layoutButtons();
}

// Close 24 from the left edge, minimise 8 right of it, both centred vertically.
void TQTitleBarView::layoutButtons() {
  // Integer division rounds an odd remainder down: height 45 gives 16, not 16.5.
  const int buttonY = (height() - kTitleBarButtonSide) / 2;
  closeButton_->move(24, buttonY);
  // 24 + 12 + 8 puts the left edge at 44.
  minimizeButton_->move(24 + kTitleBarButtonSide + 8, buttonY);
}

void TQTitleBarView::mousePressEvent(QMouseEvent* event) {
  // Stored relative to the window, not the bar, because mouseMoveEvent() subtracts it from the
  // global pointer position to find the window's corner.
  locationInWindow_ = mapTo(window(), event->position().toPoint());
  // Accepting keeps the press from passing on to the parent widget.
  event->accept();
}

void TQTitleBarView::mouseMoveEvent(QMouseEvent* event) {
  // Any button's press records the point, but only moves with the left button held become drags.
  if (!(event->buttons() & Qt::LeftButton)) return;
  if (auto delegate = delegate_.lock()) {
    // A press at (100, 10) in the window followed by the pointer at global (600, 310) asks for the
    // origin (500, 300). The grabbed point stays fixed for the whole drag, so errors don't add up
    // from move to move.
    delegate->needMoveWindowTo(event->globalPosition().toPoint() - locationInWindow_);
  }
  event->accept();
}

void TQTitleBarView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

bool TQTitleBarView::eventFilter(QObject* watched, QEvent* event) {
  // True for Enter and false for Leave, so it serves directly as the highlight flag below.
  const bool entered = event->type() == QEvent::Enter;
  if (entered || event->type() == QEvent::Leave) {
    if (watched == closeButton_) {
      updateCloseImage(entered);
    } else if (watched == minimizeButton_) {
      updateMinimizeImage(entered);
    }
  }
  // The event still goes on through the base class, so watching the hover doesn't take it from the
  // button.
  return VLView::eventFilter(watched, event);
}
