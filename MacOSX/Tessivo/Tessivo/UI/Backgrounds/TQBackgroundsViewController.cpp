// The backgrounds page and its grid.
#include "UI/Backgrounds/TQBackgroundsViewController.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/TQConfig.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Dialogs/TQAlertDialog.h"

namespace {

// The one record name for which applySelection() stores Mode::blur; it is compared whole, so any
// other name, or an absent one, stores Mode::image.
const QString kBackgroundsBlurName = QStringLiteral("Free/free_000");

// The object name given to the grid must stay the one viewDidLoad() searches for. With another
// name collectionView_ stays null, and the panel skips each grid step without a message.
QWidget* makeBackgroundsPageLayout(QObject*) {
  auto* page = new VLView;
  auto* grid = new TQBackgroundsCollectionView(page);
  grid->setObjectName(QStringLiteral("collectionView"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(grid);
  return page;
}

const tessivo::NibRegistration gBackgroundsPageNib(QStringLiteral("TQBackgroundsViewController"),
                                                   makeBackgroundsPageLayout);

// The open dialog: several existing pictures, window-modal over `parent`.
void backgroundsFileDialog(QWidget* parent, std::function<void(std::optional<QStringList>)> done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(QStringLiteral("Images (*.png *.jpeg *.jpg *.bmp)"));
  // finished is emitted for a cancelled dialog as well as an accepted one. A cancel is passed on
  // as nullopt rather than an empty list, which is how importPanelDidEnd() tells it apart.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    if (result == QDialog::Accepted) done(dialog->selectedFiles());
    else done(std::nullopt);
  });
  // open() returns at once, so the answer arrives later through `done`, when the caller may
  // already be gone.
  dialog->open();
}

}  // namespace

// ---- The grid ----

TQBackgroundsCollectionView::TQBackgroundsCollectionView(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content is not stretched by the scroll area: layoutItems() sets its size from the number
  // of rows.
  setWidgetResizable(false);
  setFocusPolicy(Qt::StrongFocus);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("collectionContent"));
  setWidget(content);
  content_ = content;
  viewport()->setAutoFillBackground(false);
  // This has to follow setWidget(), which turns autoFillBackground on for the widget it is given.
  content->setAutoFillBackground(false);
}

TQBackgroundsCollectionView::~TQBackgroundsCollectionView() = default;

// Doubles as the range check of the grid: selectItem(), scrollToItem(), userSelect() and
// keyPressEvent() treat a null result as "no such tile".
TQBGCollectionViewItem* TQBackgroundsCollectionView::item(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

void TQBackgroundsCollectionView::reloadData() {
  // Later: a tile's own remove button may be what reloads the grid.
  for (TQBGCollectionViewItem* tile : items_) {
    // Hidden at once because deleteLater() leaves the old tile in place until control is back in
    // the event loop, where it would overlap the new ones.
    tile->hide();
    tile->deleteLater();
  }
  items_.clear();
  selected_.reset();
  // A negative count is taken as zero, and a grid without its callbacks simply ends up empty.
  const int n = numberOfItems ? std::max(0, numberOfItems()) : 0;
  for (int i = 0; i < n && itemAt; ++i) {
    std::unique_ptr<TQBGCollectionViewItem> tile = itemAt(i);
    // A missing tile is replaced by a blank one instead of being skipped, so that tile i still
    // stands for item i of the data source.
    if (!tile) tile = std::make_unique<TQBGCollectionViewItem>();
    tile->setParent(content_);
    tile->setSelected(false);
    // Looked up at click time: a tile's place changes when others go.
    connect(tile.get(), &TQBGCollectionViewItem::clicked, this, [this, raw = tile.get()] {
      // The captured pointer is only compared, not followed. A tile that a reload has already
      // dropped from items_ is not found, and its click does nothing.
      const auto it = std::find(items_.begin(), items_.end(), raw);
      if (it != items_.end()) userSelect(static_cast<int>(it - items_.begin()));
    });
    // setParent() leaves a widget hidden, so each tile needs its own show().
    tile->show();
    // The content widget became the owner through setParent(), so the unique_ptr must let go here
    // or the tile would be deleted twice.
    items_.push_back(tile.release());
  }
  layoutItems();
}

// One spacing is added to the width because n tiles have only n - 1 gaps. With tiles 100 wide and
// a viewport of 800: 800 - 22 - 15 = 763, and (763 + 18) / 118 gives 6. The minimum of 1 keeps a
// narrow viewport from giving frameForItem() and layoutItems() a zero divisor.
int TQBackgroundsCollectionView::columns() const {
  const int available = viewport()->width() - sectionInset.left() - sectionInset.right();
  return std::max(1, (available + minimumInteritemSpacing) / (itemSize.width() + minimumInteritemSpacing));
}

// Tiles fill a row from left to right before the next begins: with 6 columns, index 8 is row 1,
// column 2. The index is not checked here, so callers pass a valid one.
QRect TQBackgroundsCollectionView::frameForItem(int index) const {
  const int perRow = columns();
  const int row = index / perRow;
  const int column = index % perRow;
  return {sectionInset.left() + column * (itemSize.width() + minimumInteritemSpacing),
          sectionInset.top() + row * (itemSize.height() + minimumLineSpacing), itemSize.width(), itemSize.height()};
}

void TQBackgroundsCollectionView::layoutItems() {
  if (!content_) return;
  // Rounds up to whole rows: with 6 columns, 12 tiles give 11 / 6 + 1 = 2 rows and 13 give 12 / 6
  // + 1 = 3.
  const int rows = items_.empty() ? 0 : (count() - 1) / columns() + 1;
  const int height = sectionInset.top() + sectionInset.bottom() +
                     (rows > 0 ? rows * itemSize.height() + (rows - 1) * minimumLineSpacing : 0);
  // The new height can make the vertical scroll bar appear, which narrows the viewport and brings
  // another resizeEvent(). The loop below therefore asks frameForItem() afresh for each tile
  // instead of keeping a column count.
  content_->resize(viewport()->width(), height);
  for (int i = 0; i < count(); ++i) items_[static_cast<std::size_t>(i)]->setGeometry(frameForItem(i));
}

void TQBackgroundsCollectionView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutItems();
}

// Moves the selection without asking shouldSelectItem, so the panel can show a stored choice
// without storing it again. An index outside the grid clears the selection.
void TQBackgroundsCollectionView::selectItem(std::optional<int> index, ScrollPosition position) {
  if (index && !item(*index)) index.reset();
  if (selected_ && item(*selected_)) item(*selected_)->setSelected(false);
  selected_ = index;
  if (!index) return;
  item(*index)->setSelected(true);
  scrollToItem(*index, position);
}

void TQBackgroundsCollectionView::scrollToItem(int index, ScrollPosition position) {
  if (!item(index)) return;
  const QRect frame = frameForItem(index);
  QScrollBar* bar = verticalScrollBar();
  switch (position) {
    case ScrollPosition::bottom:
      // Puts the tile's lower edge and the bottom inset at the end of the viewport: a tile ending
      // at 599 in a viewport 400 high gives 599 + 24 - 400 = 223. The scroll bar clamps values
      // outside its range.
      bar->setValue(frame.bottom() + sectionInset.bottom() - viewport()->height());
      break;
    case ScrollPosition::leadingEdge:
      // Keeps the top inset visible above the tile's row; for the first row this gives 0.
      bar->setValue(frame.top() - sectionInset.top());
      break;
    case ScrollPosition::left:
      // The margins of half a tile around its centre ask for the whole tile, and ensureVisible()
      // scrolls only as far as that needs.
      ensureVisible(frame.center().x(), frame.center().y(), frame.width() / 2, frame.height() / 2);
      break;
  }
}

// The path shared by clicks and arrow keys. A tile already selected is not proposed again, so it
// is not stored and applied twice. shouldSelectItem does its work before the selection moves, and
// a false leaves the old tile selected.
void TQBackgroundsCollectionView::userSelect(int index) {
  if (!item(index) || selected_ == index) return;
  if (shouldSelectItem && !shouldSelectItem(index)) return;
  selectItem(index, ScrollPosition::left);
}

// With nothing selected the step starts from tile 0, so Right proposes tile 1. A step off the
// grid, such as Up from tile 3 with 6 columns (3 - 6 = -3), is swallowed without effect; other
// keys go to the base class.
void TQBackgroundsCollectionView::keyPressEvent(QKeyEvent* event) {
  const int from = selected_.value_or(0);
  int to = from;
  switch (event->key()) {
    case Qt::Key_Left: to = from - 1; break;
    case Qt::Key_Right: to = from + 1; break;
    case Qt::Key_Up: to = from - columns(); break;
    case Qt::Key_Down: to = from + columns(); break;
    default: QScrollArea::keyPressEvent(event); return;
  }
  event->accept();
  if (item(to)) userSelect(to);
}

// ---- The panel ----

// Tiles hold their delegate weakly: this one, owned by the panel, passes the calls on.
class TQBackgroundsViewController::ItemDelegate : public TQBGCollectionViewItemDelegate {
 public:
  explicit ItemDelegate(TQBackgroundsViewController* owner) : owner_(owner) {}
  void backgroundItemDidRemove(TQBGCollectionViewItem* item) override {
    if (owner_) owner_->backgroundItemDidRemove(item);
  }

 private:
  // Becomes null when the panel is destroyed, so a late call through this delegate does nothing.
  QPointer<TQBackgroundsViewController> owner_;
};

TQBackgroundsViewController::TQBackgroundsViewController(Environment environment, QObject* parent)
    : VLViewController(QString(), parent),
      env_(std::move(environment)),
      itemDelegate_(std::make_shared<ItemDelegate>(this)),
      token_(std::make_shared<Token>(Token{this})) {
  // metric, chooseFiles and importFailed are called without a check later on, so they must be
  // filled here. apply may stay empty, as applySelection() tests it.
  if (!env_.metric) {
    env_.metric = [](const QString& eventName, const tessivo::HttpParams& params) {
      QLogService::sharedInstance().metric(eventName, params);
    };
  }
  if (!env_.chooseFiles) env_.chooseFiles = backgroundsFileDialog;
  if (!env_.importFailed) {
    env_.importFailed = [](QWidget* page, const QStringList& fileNames) {
      TQAlertDialog::show(page, tessivo::localized(QStringLiteral("custom_background")),
                          tessivo::localized(QStringLiteral("background_import_failed"), {fileNames.join(QStringLiteral(", "))}),
                          nullptr,
                          std::make_shared<const TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black,
                                                                             QStringLiteral("close")));
    };
  }
}

// Releasing token_ is what makes lock() fail in the dialog and import callbacks still pending.
TQBackgroundsViewController::~TQBackgroundsViewController() = default;

void TQBackgroundsViewController::viewDidLoad() {
  VLViewController::viewDidLoad();
  collectionView_ = view() ? view()->findChild<TQBackgroundsCollectionView*>(QStringLiteral("collectionView")) : nullptr;
  // The callbacks must be in place before reloadBackgrounds(), because reloadData() fills the grid
  // through them.
  setUpCollectionView();
  reloadBackgrounds();
}

// The callbacks read backgrounds_ directly, so whoever changes that list must do so before calling
// reloadData(), or tiles and records no longer match by index.
void TQBackgroundsViewController::setUpCollectionView() {
  if (!collectionView_) return;
  collectionView_->numberOfItems = [this] { return static_cast<int>(backgrounds_.size()); };
  collectionView_->itemAt = [this](int index) { return makeItem(index); };
  collectionView_->shouldSelectItem = [this](int index) { return shouldSelectItemAt(index); };
}

std::unique_ptr<TQBGCollectionViewItem> TQBackgroundsViewController::makeItem(int index) {
  std::unique_ptr<TQBGCollectionViewItem> tile = tessivo::loadFromNib<TQBGCollectionViewItem>();
  if (!tile) tile = std::make_unique<TQBGCollectionViewItem>();
  tile->delegate = itemDelegate_;
  tile->model = backgrounds_.at(static_cast<std::size_t>(index));
  tile->configure();
  return tile;
}

void TQBackgroundsViewController::reloadBackgrounds() {
  backgrounds_.clear();
  if (collectionView_) collectionView_->reloadData();
  TQBackgroundRecords list = TQBackgroundModel::allBackgrounds();
  // The add tile goes in at index 2, or at the end of a shorter list: with one background it lands
  // at index 1.
  const auto at = list.begin() + std::min<std::ptrdiff_t>(kAddTileIndex, static_cast<std::ptrdiff_t>(list.size()));
  list.insert(at, std::make_shared<TQBackgroundModel>(QString(), QStringLiteral("addBGIcon"),
                                                      TQBackgroundModel::BGType::free));
  backgrounds_ = std::move(list);
  if (collectionView_) collectionView_->reloadData();
  selectStoredBackground();
}

void TQBackgroundsViewController::selectStoredBackground() {
  const auto stored = TQConfig::sharedOnLocal().storedObject<TQBackgroundModel>(TQConfig::Key::backgroundName);
  int index = 0;
  if (stored) {
    const auto it = std::find_if(backgrounds_.begin(), backgrounds_.end(),
                                 [&](const TQBackgroundRecord& r) { return r->isEqual(*stored); });
    if (it != backgrounds_.end()) index = static_cast<int>(it - backgrounds_.begin());
  }
  // Uses selectItem() and not userSelect(), which would store and apply the background again, or
  // open the import dialog for the add tile.
  if (collectionView_) collectionView_->selectItem(index, TQBackgroundsCollectionView::ScrollPosition::left);
}

bool TQBackgroundsViewController::shouldSelectItemAt(int index) {
  if (index < 0 || index >= static_cast<int>(backgrounds_.size())) return false;
  const TQBackgroundRecord record = backgrounds_[static_cast<std::size_t>(index)];
  // A name that is present but empty marks the add tile; a record with no name at all does not
  // match and is applied like the others.
  if (record->name == QString()) {
    openImportPanel();
    return false;
  }
  applySelection(record);
  return true;
}

void TQBackgroundsViewController::applySelection(const TQBackgroundRecord& record) {
  if (!record) return;
  const TQConfig& local = TQConfig::sharedOnLocal();
  local.storeObject(std::optional<TQBackgroundModel>(*record), TQConfig::Key::backgroundName);
  const auto mode = record->name == kBackgroundsBlurName ? TQBackgroundModel::Mode::blur : TQBackgroundModel::Mode::image;
  local.storeInt(static_cast<qint64>(mode), TQConfig::Key::backgroundMode);
  // Runs after both keys are written, so a callback that looks at the stored settings finds those
  // of this record.
  if (env_.apply) env_.apply(*record);
}

void TQBackgroundsViewController::openImportPanel() {
  // Sent before the dialog opens, so it counts cancelled attempts too.
  env_.metric(QStringLiteral("Tessivo bg add"), tessivo::HttpParams());
  // Over the page's window; the active window while the page is in none.
  QWidget* page = view();
  QWidget* parent = page && (page->parentWidget() || page->isVisible()) ? page->window() : QApplication::activeWindow();
  std::weak_ptr<Token> weak = token_;
  env_.chooseFiles(parent, [weak](std::optional<QStringList> files) {
    if (const auto token = weak.lock()) token->owner->importPanelDidEnd(files);
  });
}

void TQBackgroundsViewController::importPanelDidEnd(const std::optional<QStringList>& files) {
  if (!files) {
    selectStoredBackground();
    return;
  }
  std::weak_ptr<Token> weak = token_;
  // The worker takes a copy of the paths and the weak token and touches no member of the panel,
  // which may be destroyed while pictures are being read.
  QThreadPool::globalInstance()->start([weak, paths = *files] {
    TQBackgroundRecords imported;
    QStringList failed;
    // A file that fails does not stop the rest, and the imported records keep the order in which
    // the files were chosen.
    for (const QString& path : paths) {
      if (TQBackgroundRecord record = TQBackgroundModel::importBG(path)) {
        imported.push_back(std::move(record));
      } else {
        failed.push_back(QFileInfo(path).fileName());
      }
    }
    // Back on the main thread, where only a panel that still exists takes the result.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, imported = std::move(imported), failed = std::move(failed)] {
          // The lock keeps only the token alive, not the panel. It is enough because this runs on
          // the main thread.
          if (const auto token = weak.lock()) token->owner->finishImport(imported, failed);
        },
        Qt::QueuedConnection);
  });
}

void TQBackgroundsViewController::finishImport(const TQBackgroundRecords& imported, const QStringList& failed) {
  if (!imported.empty()) {
    backgrounds_.insert(backgrounds_.end(), imported.begin(), imported.end());
    if (collectionView_) collectionView_->reloadData();
    // The first imported picture becomes the stored background, which is why
    // selectStoredBackground() below then selects it.
    applySelection(imported.front());
    const auto it = std::find_if(backgrounds_.begin(), backgrounds_.end(),
                                 [&](const TQBackgroundRecord& r) { return r->isEqual(*imported.front()); });
    const int index = static_cast<int>((it != backgrounds_.end() ? it : backgrounds_.end() - 1) - backgrounds_.begin());
    if (collectionView_) collectionView_->scrollToItem(index, TQBackgroundsCollectionView::ScrollPosition::bottom);
  }
  selectStoredBackground();
  // Last: the question runs a modal loop, in which this panel may go.
  if (!failed.isEmpty()) env_.importFailed(view(), failed);
}

void TQBackgroundsViewController::backgroundItemDidRemove(TQBGCollectionViewItem* item) {
  if (!item || !item->model) return;
  // A copy of the shared pointer keeps the record alive after it is erased from the list and its
  // tile is dropped.
  const TQBackgroundRecord record = item->model;
  record->deleteBackground();
  const auto it = std::find_if(backgrounds_.begin(), backgrounds_.end(),
                               [&](const TQBackgroundRecord& r) { return r->isEqual(*record); });
  if (it == backgrounds_.end()) return;
  const int position = static_cast<int>(it - backgrounds_.begin());
  // Has to be read before reloadData(), which clears the selection.
  const bool wasSelected = collectionView_ && collectionView_->selectedIndex() == position;
  backgrounds_.erase(it);
  // The tile goes with this call: it is not touched after the reload.
  if (collectionView_) collectionView_->reloadData();
  if (!wasSelected) {
    // The selection stays on its background, now perhaps at another place.
    selectStoredBackground();
    return;
  }
  // The tile before it, skipping the add tile: selecting that one would store an empty name.
  int previous = position - 1;
  if (previous == kAddTileIndex) --previous;
  // Removing tile 3 gives 2, the add tile's index, and so 1. Removing tile 0 gives -1, raised to
  // 0, which is the tile that moved into the gap.
  previous = std::max(previous, 0);
  if (collectionView_)
    collectionView_->selectItem(previous, TQBackgroundsCollectionView::ScrollPosition::leadingEdge);
  // selectItem() only changes what the grid shows, so the replacement must be stored and applied
  // here; otherwise the removed background would stay the stored one.
  applySelection(backgrounds_[static_cast<std::size_t>(previous)]);
}
