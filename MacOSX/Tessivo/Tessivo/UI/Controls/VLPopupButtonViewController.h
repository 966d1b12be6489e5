// The list inside a pop-up button's popover: one column of device rows, 42 points each, sized to
// its rows. A picked row goes to the delegate; the table itself never keeps a selection (the
// entries' own selected flags show the choice). A list without rows can show a text instead.
#pragma once

#include <QtCore/QString>

#include <memory>
#include <vector>

#include "UI/Base/VLViewController.h"

class QLabel;
class VLMediaDeviceModel;
class VLPopupButtonViewController;
class VLPopupTableCellView;
class VLTableView;

class VLPopupButtonVCDelegate {
 public:
  virtual ~VLPopupButtonVCDelegate() = default;
  virtual void popupButtonViewController(VLPopupButtonViewController& controller,
                                         const std::shared_ptr<VLMediaDeviceModel>& didSelect) = 0;
};

class VLPopupButtonViewController : public VLViewController {
  Q_OBJECT

 public:
  using Entries = std::vector<std::shared_ptr<VLMediaDeviceModel>>;

  static constexpr int rowHeight = 42;

  explicit VLPopupButtonViewController(const QString& nibName = QStringLiteral("VLPopupButtonViewController"),
                                       QObject* parent = nullptr);
  ~VLPopupButtonViewController() override;

  // The table, once the view has loaded.
  VLTableView* tableView() const;

  const Entries& datas() const { return datas_; }
  // Stores the rows; once the view is loaded the table reloads and the view resizes.
  void setDatas(Entries datas);

  // Held weakly: normally the pop-up button, which outlives its list.
  void setDelegate(std::weak_ptr<VLPopupButtonVCDelegate> delegate) { delegate_ = std::move(delegate); }

  // The table's questions.
  int numberOfRows() const { return static_cast<int>(datas_.size()); }
  qreal heightOfRow(int row) const;
  // The row's view with its entry bound: the one the table already shows there when it is a list
  // row (reused), else a new one that the caller places.
  VLPopupTableCellView* viewForRow(int row);
  // Tells the delegate of the row's entry; always false.
  bool shouldSelectRow(int row);

  // Shown in place of the rows while there are none (empty: nothing, the list is one blank row).
  void setEmptyText(const QString& text);
  const QString& emptyText() const { return emptyText_; }
  // The label of that text, once the view has loaded.
  QLabel* emptyLabel() const;

  // The root view keeps its origin and becomes as wide as the table and max(42, rows x 42) high;
  // without rows, high enough for the empty text.
  void updateSize();
  // The root view and the table become `width` wide, and so does the column.
  void setListWidth(int width);

 protected:
  void viewDidLoad() override;

 private:
  void reloadData();

  QPointer<VLTableView> tableView_;
  QPointer<QLabel> emptyLabel_;
  QString emptyText_;
  Entries datas_;
  std::weak_ptr<VLPopupButtonVCDelegate> delegate_;
};
