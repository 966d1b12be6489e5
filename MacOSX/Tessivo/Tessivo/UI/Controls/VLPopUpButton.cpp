// The pop-up button, its list window and its rows.
#include "UI/Controls/VLPopUpButton.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>

#include "Helpers/Definitions.h"
#include "Services/Localization.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/VLMediaDeviceModel.h"

namespace {

// Closes every open list on a left press outside it (the press then goes on as usual) and when the
// application stops being active. One for the application, installed by the first button.
class VLPopupPressMonitor : public QObject {
 public:
  using QObject::QObject;

  // The monitor is a child of the application, so the QPointer clears when the application goes
  // and a later one gets its own. Without an application nothing is installed, and the next button
  // tries again.
  static void ensureInstalled() {
    static QPointer<VLPopupPressMonitor> monitor;
    if (monitor || !qApp) return;
    monitor = new VLPopupPressMonitor(qApp);
    qApp->installEventFilter(monitor);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        // An application-wide filter also sees the press on its way to the QWindow. Only the
        // delivery to a widget counts here, which is also what makes the cast to QWidget valid.
        if (press->button() == Qt::LeftButton && watched->isWidgetType())
          closeListsOutside(static_cast<QWidget*>(watched), press->globalPosition());
        break;
      }
      case QEvent::ApplicationStateChange:
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
          VLPopupListWindow::closeAll();
        break;
      case QEvent::ApplicationDeactivate: VLPopupListWindow::closeAll(); break;
      default: break;
    }
    // False in every case: the monitor only watches, and the event goes on to its target.
    return false;
  }

 private:
  // A press on a list's own row stays with it: the row picks its entry and closes the list itself.
  static void closeListsOutside(QWidget* target, const QPointF& globalPosition) {
    // A copy, since all() returns the live registry and windows may be added or removed while
    // lists are being hidden.
    const std::vector<VLPopupListWindow*> lists = VLPopupListWindow::all();
    for (VLPopupListWindow* list : lists) {
      if (!list->isVisible()) continue;
      // Both tests are needed. While a popup is open, Qt can deliver a press outside it to the
      // popup itself, so the target alone would look like a hit; the rectangle settles it.
      const bool inside = (target == list || list->isAncestorOf(target)) &&
                          QRectF(list->rect()).contains(list->mapFromGlobal(globalPosition));
      if (!inside) list->hide();
    }
  }
};

// Plain pointers, not owned: each window adds itself when constructed and removes itself when
// destroyed.
std::vector<VLPopupListWindow*>& popupListRegistry() {
  static std::vector<VLPopupListWindow*> lists;
  return lists;
}

// The list's colour, the theme's "black3", is a nearly clear black that looks pale only where it
// is blended with the white window under the list. Without a compositor nothing blends a window
// with what lies under it, and the list would show black: it is drawn as it looks over white.
QColor vlPopupListFill() {
  const VLStyleManager& theme = VLStyleManager::shared();
  const QColor tint = theme.color(VLColorStyleEnum::black3).value_or(VLPopUpFaceColors::black3());
  const QColor under = theme.color(VLColorStyleEnum::white100).value_or(QColor(Qt::white));
  const qreal a = tint.alphaF();
  // Each channel is under * (1 - a) + tint * a, and the result is opaque. Black at alpha 0.05 over
  // white gives 0.95 per channel; the fallback tint is already opaque, so a is 1 and it comes out
  // unchanged.
  return QColor::fromRgbF(float(under.redF() * (1 - a) + tint.redF() * a), float(under.greenF() * (1 - a) + tint.greenF() * a),
                          float(under.blueF() * (1 - a) + tint.blueF() * a));
}

// Buttons draw their face flipped (y down), as controls do; rows draw theirs y-up.
void drawPopUpFace(QWidget& widget, const QString& title, bool highlight, qreal mode, bool flipped) {
  // A painter on a widget works only during its paint event, so this must be called from
  // paintEvent().
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, widget.height(), flipped);
  tessivo::StyleKitBrevast::drawPopUpButtonCellWithFrame(
      ctx, QRectF(0, 0, widget.width(), widget.height()), VLPopUpFaceColors::black100(), VLPopUpFaceColors::black60(),
      VLPopUpFaceColors::black3(), VLPopUpFaceColors::mainBlue100(), title, highlight, mode);
}

}  // namespace

QColor VLPopUpFaceColors::black100() { return QColor::fromRgbF(0.11f, 0.161f, 0.192f); }
QColor VLPopUpFaceColors::black60() { return QColor::fromRgbF(0.38f, 0.443f, 0.494f); }
QColor VLPopUpFaceColors::black3() { return QColor::fromRgbF(0.949f, 0.965f, 0.973f); }
QColor VLPopUpFaceColors::mainBlue100() { return QColor::fromRgbF(0.114f, 0.655f, 1.0f); }

QString vlPopUpShortenedTitle(const QString& title, qreal width) {
  // A width of 100 gives 11 characters. Zero, negative, infinite and NaN widths give 0, which also
  // avoids converting a non-finite number to an integer; a non-empty title then becomes just the
  // ellipsis.
  const qsizetype limit = std::isfinite(width) && width > 0 ? static_cast<qsizetype>(width / 9) : 0;
  // A title has no more characters than code units.
  if (limit >= title.size()) return title;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
  qsizetype end = 0;
  // Each pass steps over one whole character. At width 30 the limit is 3 and "Camera" ends as
  // "Cam…". If a step reaches the end, the title fits after all: two emoji of two code units each,
  // with a limit of 2, are returned whole although the size is 4.
  for (qsizetype kept = 0; kept < limit; ++kept) {
    end = graphemes.toNextBoundary();
    if (end < 0 || end >= title.size()) return title;
  }
  return title.left(end) + QChar(0x2026);
}

// ---- List window ----------------------------------------------------------------------------

VLPopupListWindow::VLPopupListWindow(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  // Keeps the corners outside the rounded shape clear.
  setAttribute(Qt::WA_TranslucentBackground);
  popupListRegistry().push_back(this);
}

VLPopupListWindow::~VLPopupListWindow() { std::erase(popupListRegistry(), this); }


const std::vector<VLPopupListWindow*>& VLPopupListWindow::all() { return popupListRegistry(); }

void VLPopupListWindow::closeAll() {
  const std::vector<VLPopupListWindow*> lists = popupListRegistry();
  for (VLPopupListWindow* list : lists)
    if (list->isVisible()) list->hide();
}

// Null only clears the stored content and leaves the window's size alone. Reparenting takes the
// widget out of its former window and hides it, so show() has to follow setParent().
void VLPopupListWindow::setContent(QWidget* content) {
  content_ = content;
  if (!content) return;
  content->setParent(this);
  content->move(0, 0);
  content->show();
  resize(content->size());
}

void VLPopupListWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  const qreal radius = tessivo::standardCornerRadius;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, vlPopupListFill());
}

// ---- Rows -----------------------------------------------------------------------------------

VLPopupTableCellView::VLPopupTableCellView(QWidget* parent) : QWidget(parent) {}

void VLPopupTableCellView::bindModel() {
  // Rows are reused for other entries, so the old observation must end before the new one starts;
  // otherwise the earlier entry could still repaint this row.
  disposeBag_.disposeAll();
  if (model) {
    disposeBag_.add(model->selected().observe([self = QPointer<VLPopupTableCellView>(this)](bool selected) {
      if (!self) return;
      emit self->selectionChanged(selected);
      self->update();
    }));
  }
  update();
}

// The condition groups as (model && selected) ? 2 : 1, so a row without a model gets 1.
qreal VLPopupTableCellView::titleMode() const { return model && model->selected().value() ? 2 : 1; }

void VLPopupTableCellView::paintEvent(QPaintEvent*) {
  if (!model) return;
  drawPopUpFace(*this, vlPopUpShortenedTitle(QString::fromStdString(model->title()), width()), highlight_, titleMode(), false);
}

void VLPopupTableCellView::setHighlight(bool on) {
  highlight_ = on;
  update();
}

void VLPopupTableCellView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHighlight(true);
}

void VLPopupTableCellView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHighlight(false);
}

void VLPopupTableCellView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // No repaint is asked for: the row is painted afresh when it is next shown.
  highlight_ = false;
}

// ---- Button ---------------------------------------------------------------------------------

class VLPopUpButton::ListDelegate : public VLPopupButtonVCDelegate {
 public:
  explicit ListDelegate(VLPopUpButton* owner) : owner_(owner) {}
  void popupButtonViewController(VLPopupButtonViewController&, const std::shared_ptr<VLMediaDeviceModel>& model) override {
    // A pick that arrives after the button has gone is dropped.
    if (owner_) owner_->didSelect(model);
  }

 private:
  QPointer<VLPopUpButton> owner_;
};

VLPopUpButton::VLPopUpButton(QWidget* parent)
    : QAbstractButton(parent),
      popupViewController_(std::make_unique<VLPopupButtonViewController>()),
      listDelegate_(std::make_shared<ListDelegate>(this)) {
  // The controller locks a weak reference before each call, so the button's own listDelegate_ is
  // what keeps the delegate alive.
  popupViewController_->setDelegate(listDelegate_);
  VLPopupPressMonitor::ensureInstalled();
  connect(this, &QAbstractButton::clicked, this, &VLPopUpButton::showPopover);
}

VLPopUpButton::~VLPopUpButton() = default;

bool VLPopUpButton::isPopoverShown() const { return popover_ && popover_->isVisible(); }

QString VLPopUpButton::faceTitle() const {
  // An empty list has nothing chosen, whatever was chosen before.
  if (popupViewController_->datas().empty() && !emptyTitle_.isEmpty()) return vlPopUpShortenedTitle(emptyTitle_, width());
  const QString title =
      selectedModel_ ? QString::fromStdString(selectedModel_->title()) : tessivo::localized(QStringLiteral("none"));
  return vlPopUpShortenedTitle(title, width());
}

void VLPopUpButton::setEmptyNotice(const QString& title, const QString& message) {
  emptyTitle_ = title;
  popupViewController_->setEmptyText(message);
  // The new message can change the list view's height, and the window around it does not follow by
  // itself.
  if (popover_) {
    if (QWidget* list = popover_->content()) popover_->resize(list->size());
  }
  update();
}

void VLPopUpButton::setModels(const std::vector<std::shared_ptr<VLMediaDeviceModel>>& models) {
  // The entries go in first, so that the list already has its new rows and height when a window is
  // built around it.
  popupViewController_->setDatas(models);
  if (isPopoverShown()) {
    popover_->hide();
    // The task may be run by a scheduler that knows nothing of the button's lifetime, hence the
    // guarded pointer. Until it runs, popover_ is still the old, hidden window.
    const Task reopen = [self = QPointer<VLPopUpButton>(this)] {
      if (!self) return;
      self->buildPopover();
      self->showPopover();
    };
    if (scheduler_) {
      scheduler_(kReopenDelay, reopen);
    } else {
      QTimer::singleShot(kReopenDelay, this, reopen);
    }
  } else {
    buildPopover();
  }
  // Null entries are passed over, and the first of several selected ones wins. Setting the choice
  // here does not emit triggered(); only a pick does.
  const auto chosen = std::find_if(models.begin(), models.end(), [](const auto& m) { return m && m->selected().value(); });
  if (chosen != models.end()) selectedModel_ = *chosen;
  // Also an empty list repaints: its face may say so.
  update();
}

void VLPopUpButton::buildPopover() {
  QWidget* list = popupViewController_->view();
  if (!list) return;
  // A button 200 wide gets a list 198 wide; the clamp keeps a very narrow button from asking for a
  // negative width.
  popupViewController_->setListWidth(std::max(0, width() - 2));
  auto* window = new VLPopupListWindow(this);
  window->setContent(list);  // moves the list out of the previous window
  // The old window goes only after the list view has left it, since it would delete the view as
  // its child. Deletion is deferred because a pick can lead here through triggered() while that
  // window's table is still handling the press.
  if (VLPopupListWindow* previous = std::exchange(popover_, window)) previous->deleteLater();
}

void VLPopUpButton::showPopover() {
  // A button that is itself a top-level window shows no list, nor does one that has not been given
  // entries yet.
  if (isWindow() || !popover_) return;
  if (QWidget* list = popover_->content()) popover_->resize(list->size());
  // 10 points below the middle of the button's lower edge, the list centred under it.
  const QPoint anchor = mapToGlobal(QPoint(width() / 2, height() + 10));
  // A button 200 by 30 at (100, 100) on screen has its anchor at (200, 140); a list 198 wide then
  // starts at x = 200 - 99 = 101, one point in from each side.
  popover_->move(anchor.x() - popover_->width() / 2, anchor.y());
  popover_->show();
}

// The list is hidden before the signal goes out, so a receiver that calls setModels() finds it
// closed and gets a rebuild at once instead of a delayed reopening. The entry's selected flag is
// not touched here, though the rows' chosen look depends on it.
void VLPopUpButton::didSelect(const std::shared_ptr<VLMediaDeviceModel>& model) {
  selectedModel_ = model;
  update();
  if (popover_) popover_->hide();
  emit triggered();
}

// The button's face is drawn with mode 0 and no highlight; modes 1 and 2 belong to the rows.
void VLPopUpButton::paintEvent(QPaintEvent*) { drawPopUpFace(*this, faceTitle(), false, 0, true); }
