// The menus: the table, the general menu cell that paints its background by its state, and the
// main window's left-menu cell with its titled tile and icon.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QWidget>

#include <memory>

#include "Helpers/Subscription.h"
#include "StyleKit/ArtworkContext.h"
#include "UI/Controls/TQItemType.h"

// A menu table: while disabled, no control inside its rows takes focus or clicks (Qt disables a
// disabled widget's children with it).
class VLTableView : public QTableWidget {
  Q_OBJECT

 public:
  explicit VLTableView(QWidget* parent = nullptr);
  // Rows only: no headers, grid, frame, selection, editing, focus or scroll bars, and a clear
  // background so that the owner's colour shows around the rows.
  void setPlainLook();
  // Whether `view`, inside the table, may take focus and clicks: the table's own enabled state.
  bool validateProposedFirstResponder(const QWidget* view) const;
};

// Marks a cell's owner; it is asked for nothing.
class VLTableCellViewDelegate {
 public:
  virtual ~VLTableCellViewDelegate() = default;
};

class VLTableCellView : public QWidget {
  Q_OBJECT

 public:
  enum class State { none, normal, hover, selected };

  explicit VLTableCellView(QWidget* parent = nullptr);

  // Writing stores the value and repaints the whole cell.
  virtual State state() const { return state_; }
  virtual void setState(State state);

  std::shared_ptr<TQItemTypeViewModel> model;
  bool forMainScreen = false;
  std::weak_ptr<VLTableCellViewDelegate> delegate;

  // Follows the model's `selected` relay while the cell lives; without a model nothing happens.
  void bindModel();

  // The background's colours and lines for a state.
  struct Background {
    QColor fill;
    QColor stroke;
    qreal lineWidth;
  };
  static Background backgroundFor(State state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintBackground(QPainter& painter);

 private:
  void pointerMoved(bool entered);
  State state_ = State::none;
  tessivo::SubscriptionBag disposeBag_;
};

// "raw" of a state, for logs and test names.
const char* rawValue(VLTableCellView::State state);

class TQMainLeftTableCellView : public VLTableCellView {
  Q_OBJECT

 public:
  explicit TQMainLeftTableCellView(QWidget* parent = nullptr);

  // The icon routine of a kind; none for kinds without an icon.
  using IconRoutine = void (*)(const tessivo::Ctx&, QRectF, qint64, const QColor&, const QColor&, bool);
  static IconRoutine iconRoutine(TQItemType type);
  static constexpr QRectF kIconFrame{24, 23, 24, 24};  // y-up in the cell

  // What the tile routine gets for the current model and state.
  struct Tile {
    QRectF frame;
    qint64 resizing;
    QColor black3, white100, black80;
    QString title;
    bool selected;
  };
  Tile tile() const;
  bool highlighted() const { return state() == State::selected || state() == State::hover; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};
