// The backgrounds page of the main window: a grid of tiles, one per background, with the add
// tile in third place. A click stores and applies a background; the add tile imports pictures
// on a worker; a tile's remove button removes its background.
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtWidgets/QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Services/HttpClient.h"
#include "UI/Backgrounds/TQBGCollectionViewItem.h"
#include "UI/Backgrounds/TQBackgroundModel.h"
#include "UI/Base/VLViewController.h"

// A one-section grid of tiles laid out in rows, with a single selection.
class TQBackgroundsCollectionView : public QScrollArea {
  Q_OBJECT

 public:
  enum class ScrollPosition { left, bottom, leadingEdge };

  explicit TQBackgroundsCollectionView(QWidget* parent = nullptr);
  ~TQBackgroundsCollectionView() override;

  // The data source and delegate, asked by reloadData() and on user selection.
  std::function<int()> numberOfItems;
  std::function<std::unique_ptr<TQBGCollectionViewItem>(int index)> itemAt;
  // The user's click or arrow key proposes `index`; true lets the selection move there.
  std::function<bool(int index)> shouldSelectItem;
  QSize itemSize{TQBGCollectionViewItem::kSize};
  QMargins sectionInset{22, 24, 15, 24};
  int minimumLineSpacing = 18;
  int minimumInteritemSpacing = 18;

  // Replaces every tile with the data source's; nothing is selected afterwards.
  void reloadData();
  int count() const { return static_cast<int>(items_.size()); }
  TQBGCollectionViewItem* item(int index) const;
  std::optional<int> selectedIndex() const { return selected_; }
  // Shows `index` (none: nothing) as the one selected tile and scrolls it into view.
  void selectItem(std::optional<int> index, ScrollPosition position);
  void scrollToItem(int index, ScrollPosition position);
  // Where the layout puts a tile, in the grid's content.
  QRect frameForItem(int index) const;
  // What a click on the tile does.
  void userSelect(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int columns() const;
  void layoutItems();

  QPointer<QWidget> content_;
  std::vector<TQBGCollectionViewItem*> items_;
  std::optional<int> selected_;
};

class TQBackgroundsViewController : public VLViewController {
  Q_OBJECT

 public:
  // What the panel reaches outside itself; every empty member takes its default.
  struct Environment {
    // Has the main window apply a chosen background; default nothing.
    std::function<void(const TQBackgroundModel& background)> apply;
    // One usage event; default the shared metrics client.
    std::function<void(const QString& eventName, const tessivo::HttpParams& params)> metric;
    // Shows the open dialog for pictures over `parent` and hands `done` the chosen files in
    // order, or none when it was cancelled; default a window-modal QFileDialog.
    std::function<void(QWidget* parent, std::function<void(std::optional<QStringList>)> done)> chooseFiles;
    // Tells the user which chosen files could not be added (their names); default a question
    // dialog over the page.
    std::function<void(QWidget* page, const QStringList& fileNames)> importFailed;
  };

  explicit TQBackgroundsViewController(Environment environment = {}, QObject* parent = nullptr);
  ~TQBackgroundsViewController() override;

  TQBackgroundsCollectionView* collectionView() const { return collectionView_; }
  const TQBackgroundRecords& backgrounds() const { return backgrounds_; }

  void setUpCollectionView();
  void reloadBackgrounds();
  // Shows the stored "backgroundName" as the selected tile (tile 0 when none matches); stores
  // and applies nothing.
  void selectStoredBackground();
  // The user proposes a tile: the add tile opens the import dialog and keeps the selection;
  // any other is stored and applied. True when the selection moves to it.
  bool shouldSelectItemAt(int index);
  // Stores the record and its mode (blur for free_000 only) and has the main window apply it.
  void applySelection(const TQBackgroundRecord& record);
  void openImportPanel();
  void importPanelDidEnd(const std::optional<QStringList>& files);
  // On the main thread, with the records a worker imported and the chosen files it could not.
  void finishImport(const TQBackgroundRecords& imported, const QStringList& failed = {});
  void backgroundItemDidRemove(TQBGCollectionViewItem* item);

  static constexpr int kAddTileIndex = 2;

 protected:
  void viewDidLoad() override;

 private:
  class ItemDelegate;
  struct Token {
    TQBackgroundsViewController* owner;
  };
  std::unique_ptr<TQBGCollectionViewItem> makeItem(int index);

  Environment env_;
  QPointer<TQBackgroundsCollectionView> collectionView_;
  TQBackgroundRecords backgrounds_;
  std::shared_ptr<ItemDelegate> itemDelegate_;
  // Imports and dialogs hold this weakly: a panel gone by then gets no result.
  std::shared_ptr<Token> token_;
};
