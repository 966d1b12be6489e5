/*
 * Paints menu cells from a state that the model and the pointer both change. bindModel turns the
 * model's selected relay into state changes, and the enter and leave events switch between normal
 * and hover; both go through the virtual setState, which asks for a repaint. The general cell then
 * fills and strokes its background, while the left-menu cell draws a tile and an icon through the
 * style kit instead. The table part only strips a QTableWidget of its standard look.
 */
#include "UI/Controls/VLTableCellView.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHeaderView>

#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

QColor cellThemeColor(VLColorStyleEnum style) { return VLStyleManager::shared().color(style).value_or(QColor()); }

}  // namespace

VLTableView::VLTableView(QWidget* parent) : QTableWidget(parent) {}

void VLTableView::setPlainLook() {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAttribute(Qt::WA_TranslucentBackground);
  // The viewport is a widget of its own that fills its background, so making the table translucent
  // is not enough.
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTableWidget { background: transparent; }"));
}

bool VLTableView::validateProposedFirstResponder(const QWidget* view) const {
  (void)view;
  return isEnabled();
}

// The switch has no default, so a compiler can warn about a new state without a name; the last
// return covers values outside the enum.
const char* rawValue(VLTableCellView::State state) {
  switch (state) {
    case VLTableCellView::State::none: return "none";
    case VLTableCellView::State::normal: return "normal";
    case VLTableCellView::State::hover: return "hover";
    case VLTableCellView::State::selected: return "selected";
  }
  return "none";
}

VLTableCellView::VLTableCellView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

void VLTableCellView::setState(State state) {
  state_ = state;
  update();
}

// Set `model` first and call this once for it, since each call adds a subscription.
void VLTableCellView::bindModel() {
  if (!model) return;
  disposeBag_.add(model->selected().subscribe([self = QPointer<VLTableCellView>(this)](const bool& selected) {
    if (!self) return;
    if (selected) {
      self->setState(State::selected);
    } else if (self->state() != State::none) {
      // A cell in state none ignores a deselection. One that was selected goes to normal, even if
      // it had started in none, and from then on reacts to the pointer.
      self->setState(State::normal);
    }
    self->update();
  }));
  update();
}

void VLTableCellView::pointerMoved(bool entered) {
  const State current = state();
  // Only normal and hover follow the pointer: a selected cell keeps its look, and a cell in none
  // never lights up.
  if (current != State::normal && current != State::hover) return;
  setState(entered ? State::hover : State::normal);
}

void VLTableCellView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  pointerMoved(true);
}

void VLTableCellView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointerMoved(false);
}

VLTableCellView::Background VLTableCellView::backgroundFor(State state) {
  if (state == State::hover || state == State::selected) {
    return {cellThemeColor(VLColorStyleEnum::mainBlue6), Qt::transparent, 0};
  }
  return {cellThemeColor(VLColorStyleEnum::white100), cellThemeColor(VLColorStyleEnum::black3), 0.5};
}

void VLTableCellView::paintBackground(QPainter& painter) {
  const Background look = backgroundFor(state());
  const qreal w = width();
  const qreal h = height();
  QPainterPath path;
  // The full rectangle is part of the path, so the stroke follows all four sides as well as the
  // two lines below. Half of that outline's width falls outside the cell.
  path.addRect(rect());
  if (look.lineWidth > 0) {
    // The bottom and top edges; y-up and y-down give the same two lines.
    path.moveTo(0, 0.5);
    path.lineTo(w, 0.5);
    path.moveTo(w, h - 0.5);
    path.lineTo(0, h - 0.5);
  }
  // The fill comes first, or it would cover the lines.
  painter.fillRect(rect(), look.fill);
  if (look.lineWidth > 0) painter.strokePath(path, QPen(look.stroke, look.lineWidth));
}

void VLTableCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter);
}

TQMainLeftTableCellView::TQMainLeftTableCellView(QWidget* parent) : VLTableCellView(parent) {}

// A kind gets an icon by a case here; paintEvent checks for null before it calls the routine.
TQMainLeftTableCellView::IconRoutine TQMainLeftTableCellView::iconRoutine(TQItemType type) {
  switch (type) {
    case TQItemType::quickStart: return &tessivo::StyleKitBrevast::drawQuickStartCanvasWithFrame;
    case TQItemType::background: return &tessivo::StyleKitBrevast::drawPictureCanvasWithFrame;
    case TQItemType::about: return &tessivo::StyleKitBrevast::drawInfoCanvasWithFrame;
    default: return nullptr;
  }
}

TQMainLeftTableCellView::Tile TQMainLeftTableCellView::tile() const {
  // The values follow the order of Tile's fields. Only black80 comes from the theme; the black3
  // field gets a fixed pale grey (242, 246, 248) and white100 plain white.
  return {QRectF(0, 0, width(), height()),
          1,
          QColor::fromRgbF(0.949f, 0.965f, 0.973f),
          QColor::fromRgbF(1, 1, 1),
          cellThemeColor(VLColorStyleEnum::black80),
          model ? tessivo::localized(description(model->itemType())) : QString(),
          highlighted()};
}

// Replaces the base background altogether; without a model the cell stays unpainted. The tile is
// drawn before the icon, which lies on top of it.
void TQMainLeftTableCellView::paintEvent(QPaintEvent*) {
  if (!model) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), false);
  const Tile t = tile();
  tessivo::StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, t.frame, t.resizing, t.black3, t.white100, t.black80,
                                                            t.title, t.selected);
  if (const IconRoutine icon = iconRoutine(model->itemType())) {
    icon(ctx, kIconFrame, 1, QColor::fromRgbF(0.282f, 0.851f, 0.624f), t.black80, t.selected);
  } else {
    // The tile and its title are already drawn; a kind without an icon only leaves this log entry,
    // at each repaint.
    TQ_APPLOG(info, "~");
  }
}
