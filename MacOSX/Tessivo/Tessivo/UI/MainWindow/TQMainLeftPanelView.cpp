/*
 * Builds the menu panel and moves the chosen mark between its three row models. The layout
 * function creates the table, hands it to the panel and then calls awakeFromNib(), which fills the
 * models and rows and chooses the first row. That first choice and later presses both go through
 * shouldSelectRow(), which updates the models and reports the kind.
 */
#include "UI/MainWindow/TQMainLeftPanelView.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QVBoxLayout>

#include "UI/Controls/VLTableCellView.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// The panel's layout: the menu table filling it.
QWidget* makeMainLeftPanelLayout(QObject*) {
  auto* panel = new TQMainLeftPanelView;
  auto* table = new VLTableView(panel);
  table->setObjectName(QStringLiteral("tableView"));
  table->setColumnCount(1);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The panel's colour shows between and below the rows.
  table->setPlainLook();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table);
  panel->tableView = table;
  // Needs tableView set. The callback is still empty here, so the first choice is found in
  // selectedModel and not reported.
  panel->awakeFromNib();
  return panel;
}

const tessivo::NibRegistration gMainLeftPanelNib(QStringLiteral("TQMainLeftPanelView"), makeMainLeftPanelLayout);

}  // namespace

TQMainLeftPanelView::TQMainLeftPanelView(QWidget* parent) : VLView(parent) {}

void TQMainLeftPanelView::awakeFromNib() {
  setBackgroundColor(VLStyleManager::shared().color(VLColorStyleEnum::black3));
  // Models are appended without clearing the list, so the set-up is meant to run once for a panel.
  for (TQItemType type : {TQItemType::quickStart, TQItemType::background, TQItemType::about})
    cells.push_back(std::make_shared<TQItemTypeViewModel>(type));
  if (tableView) {
    tableView->setRowCount(numberOfRows());
    for (int row = 0; row < numberOfRows(); ++row) {
      tableView->setRowHeight(row, qRound(heightOfRow(row)));
      tableView->setCellWidget(row, 0, viewForRow(row));
    }
    // A press on a row (its cell lets presses through to the table) chooses it.
    connect(tableView, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) { shouldSelectRow(index.row()); });
  }
  if (cells.empty()) return;
  shouldSelectRow(0);
}

qreal TQMainLeftPanelView::heightOfRow(int row) const {
  if (row < 0 || row >= numberOfRows()) return 0;
  return cells[static_cast<std::size_t>(row)]->itemSize().width();
}

// Takes a cell from the pool, or makes one if the pool has none. The caller receives ownership;
// setCellWidget() passes it to the table.
TQMainLeftTableCellView* TQMainLeftPanelView::viewForRow(int row) {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  std::unique_ptr<TQMainLeftTableCellView> cell = cellPool_.makeCell<TQMainLeftTableCellView>();
  if (!cell) cell = std::make_unique<TQMainLeftTableCellView>();
  cell->model = cells[static_cast<std::size_t>(row)];
  cell->bindModel();
  return cell.release();
}

bool TQMainLeftPanelView::shouldSelectRow(int row) {
  if (row < 0 || row >= numberOfRows()) return false;
  const std::shared_ptr<TQItemTypeViewModel> previous = selectedModel;
  selectedModel = cells[static_cast<std::size_t>(row)];
  // The old mark goes before the new one is set, so pressing the current row again leaves it
  // marked and repeats the callback.
  if (previous) previous->selected().accept(false);
  selectedModel->selected().accept(true);
  if (callback) callback(selectedModel->itemType());
  return false;
}
