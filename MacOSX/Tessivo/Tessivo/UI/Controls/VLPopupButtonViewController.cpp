// The pop-up list: rows bound to their entries, sized to them, picks passed to the delegate.
#include "UI/Controls/VLPopupButtonViewController.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QTableWidgetItem>

#include <algorithm>

#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Controls/VLTableCellView.h"
#include "UI/Dialogs/VLAlertStyling.h"

namespace {

constexpr int kPopupListStartWidth = 200;
// The empty text's margin inside the list.
constexpr int kPopupEmptyTextMargin = 12;

// The list's layout: a clear root view holding the borderless one-column table.
QWidget* makePopupListLayout(QObject*) {
  auto* root = new VLView;
  root->resize(kPopupListStartWidth, VLPopupButtonViewController::rowHeight);
  auto* table = new VLTableView(root);
  table->setObjectName(QStringLiteral("tableView"));
  table->setGeometry(root->rect());
  // The list window's colour shows around the rows.
  table->setPlainLook();
  auto* empty = new QLabel(root);
  empty->setObjectName(QStringLiteral("emptyLabel"));
  empty->setTextFormat(Qt::PlainText);
  empty->setWordWrap(true);
  empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  empty->hide();
  return root;
}

QWidget* makePopupRowLayout(QObject*) { return new VLPopupTableCellView; }

const tessivo::NibRegistration gPopupListNib(QStringLiteral("VLPopupButtonViewController"), makePopupListLayout);
const tessivo::NibRegistration gPopupRowNib(QStringLiteral("VLPopupTableCellView"), makePopupRowLayout);

}  // namespace

VLPopupButtonViewController::VLPopupButtonViewController(const QString& nibName, QObject* parent)
    : VLViewController(nibName, parent) {}

VLPopupButtonViewController::~VLPopupButtonViewController() = default;

VLTableView* VLPopupButtonViewController::tableView() const { return tableView_.data(); }

void VLPopupButtonViewController::setDatas(Entries datas) {
  datas_ = std::move(datas);
  if (!isViewLoaded()) return;
  reloadData();
  updateSize();
}

void VLPopupButtonViewController::viewDidLoad() {
  QWidget* root = view();
  if (auto* base = qobject_cast<VLView*>(root)) base->setBackgroundColor(QColor(Qt::transparent));
  tableView_ = root->findChild<VLTableView*>(QStringLiteral("tableView"));
  emptyLabel_ = root->findChild<QLabel*>(QStringLiteral("emptyLabel"));
  if (emptyLabel_) tessivo::styleLabel(emptyLabel_, VLTextStyleEnum::bodyMRegular, VLColorStyleEnum::black60);
  if (tableView_) {
    tableView_->setColumnCount(1);
    tableView_->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("PopoverColumn")));
    tableView_->setColumnWidth(0, tableView_->width());
    // A press on a row (rows let presses through to the table) picks it.
    connect(tableView_, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& index) { shouldSelectRow(index.row()); });
    reloadData();
  }
  updateSize();
}

qreal VLPopupButtonViewController::heightOfRow(int) const { return rowHeight; }

VLPopupTableCellView* VLPopupButtonViewController::viewForRow(int row) {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  VLPopupTableCellView* cell =
      tableView_ ? qobject_cast<VLPopupTableCellView*>(tableView_->cellWidget(row, 0)) : nullptr;
  if (!cell) {
    cell = tessivo::loadFromNib<VLPopupTableCellView>().release();
    if (!cell) cell = new VLPopupTableCellView;
  }
  cell->model = datas_[static_cast<std::size_t>(row)];
  cell->bindModel();
  return cell;
}

bool VLPopupButtonViewController::shouldSelectRow(int row) {
  if (row < 0 || row >= numberOfRows()) return false;
  // Taken before the call: the delegate may hand the list new rows.
  const std::shared_ptr<VLMediaDeviceModel> picked = datas_[static_cast<std::size_t>(row)];
  if (const auto delegate = delegate_.lock()) delegate->popupButtonViewController(*this, picked);
  return false;
}

void VLPopupButtonViewController::reloadData() {
  if (!tableView_) return;
  // Rows beyond the new count go with their views; the others are reused in place.
  tableView_->setRowCount(numberOfRows());
  for (int row = 0; row < numberOfRows(); ++row) {
    tableView_->setRowHeight(row, rowHeight);
    VLPopupTableCellView* cell = viewForRow(row);
    if (tableView_->cellWidget(row, 0) != cell) tableView_->setCellWidget(row, 0, cell);
  }
}

QLabel* VLPopupButtonViewController::emptyLabel() const { return emptyLabel_.data(); }

void VLPopupButtonViewController::setEmptyText(const QString& text) {
  emptyText_ = text;
  updateSize();
}

void VLPopupButtonViewController::updateSize() {
  QWidget* root = isViewLoaded() ? view() : nullptr;
  if (!root) return;
  const int width = tableView_ ? tableView_->width() : root->width();
  int height = std::max(rowHeight, numberOfRows() * rowHeight);
  // A list with nothing to pick says why instead of showing a blank row.
  const bool showText = emptyLabel_ && numberOfRows() == 0 && !emptyText_.isEmpty();
  if (emptyLabel_) {
    emptyLabel_->setText(emptyText_);
    emptyLabel_->setVisible(showText);
  }
  if (showText) {
    const int textWidth = std::max(1, width - 2 * kPopupEmptyTextMargin);
    height = std::max(height, emptyLabel_->heightForWidth(textWidth) + 2 * kPopupEmptyTextMargin);
    emptyLabel_->setGeometry(kPopupEmptyTextMargin, kPopupEmptyTextMargin, textWidth, height - 2 * kPopupEmptyTextMargin);
    emptyLabel_->raise();
  }
  root->setGeometry(root->x(), root->y(), width, height);
  if (tableView_) tableView_->setGeometry(0, 0, width, height);
}

void VLPopupButtonViewController::setListWidth(int width) {
  QWidget* root = view();
  if (!root) return;
  root->setGeometry(root->x(), root->y(), width, root->height());
  if (!tableView_) return;
  tableView_->setGeometry(0, 0, width, root->height());
  if (tableView_->columnCount() > 0) tableView_->setColumnWidth(0, width);
  // The empty text wraps to the new width.
  if (numberOfRows() == 0 && !emptyText_.isEmpty()) updateSize();
}
