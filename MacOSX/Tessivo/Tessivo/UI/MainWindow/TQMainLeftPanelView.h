// The main window's left menu: quick start, background and about. A choice marks its row through
// the row models' relays (the table itself never keeps a selection) and tells the owner the kind.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/TQItemType.h"

class VLTableView;
class TQMainLeftTableCellView;

class TQMainLeftPanelView : public VLView {
  Q_OBJECT

 public:
  explicit TQMainLeftPanelView(QWidget* parent = nullptr);

  // Set by the layout before awakeFromNib().
  VLTableView* tableView = nullptr;
  std::vector<std::shared_ptr<TQItemTypeViewModel>> cells;
  std::shared_ptr<TQItemTypeViewModel> selectedModel;
  // Told the kind of every chosen row; set by the owner.
  std::function<void(TQItemType)> callback;

  // The set-up once the layout has made the panel: colour, rows, first row chosen.
  void awakeFromNib();

  // The table's questions.
  int numberOfRows() const { return static_cast<int>(cells.size()); }
  qreal heightOfRow(int row) const;
  TQMainLeftTableCellView* viewForRow(int row);
  // Chooses the row's model and answers false: the table's own selection never changes.
  bool shouldSelectRow(int row);

 private:
  tessivo::CellReusePool cellPool_;
};
