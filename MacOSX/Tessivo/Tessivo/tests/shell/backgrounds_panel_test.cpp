// The backgrounds page and its tiles: selection following the stored background, the add tile
// and imports through a stand-in file dialog, removals, and the tile's border and remove button.
#include <QtCore/QThreadPool>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include <gtest/gtest.h>

#include "Services/TQConfig.h"
#include "UI/Backgrounds/TQBGCollectionViewItem.h"
#include "UI/Backgrounds/TQBackgroundsViewController.h"
#include "UI/Base/VLAnimation.h"
#include "UI/Base/VLView.h"
#include "UI/Styles/VLStyleManager.h"
#include "backgrounds_fixture.h"
#include "ui_harness.h"

namespace {

using Key = TQConfig::Key;

// Sends a press with no release, so it relies on tiles acting on the press itself. sendEvent runs
// the handlers before it returns, and the tests read the selection right after the call. The
// ASSERT leaves just this helper, so a caller handed a null tile fails but goes on.
void bgPanelClick(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// A style without this colour gives an invalid QColor here instead of an exception from the
// optional.
QColor bgPanelMainGreen() { return VLStyleManager::shared().color(VLColorStyleEnum::mainGreen).value_or(QColor()); }

}  // namespace

// Runs a real controller whose outside effects (applying, metrics, import failures, the file
// dialog) end in vectors and counters the tests read. Nothing is built until load(), so a test can
// prepare the store first, or drop the panel and load again over the same store.
class BackgroundsPanel : public BackgroundStoreFixture {
 protected:
  // Returns void because the ASSERT macros need it. A second call replaces the panel and grid_,
  // but the records of the first one, such as applied_, stay and go on growing.
  void load(bool realDialog = false) {
    TQBackgroundsViewController::Environment env;
    env.apply = [this](const TQBackgroundModel& background) {
      applied_.push_back(background.name.value_or(QStringLiteral("<none>")).toStdString());
    };
    env.metric = [this](const QString& name, const tessivo::HttpParams&) { metrics_.push_back(name.toStdString()); };
    // panel_ is read when the hook runs, not when it is set, so the check compares with the panel
    // that exists at that moment.
    env.importFailed = [this](QWidget* page, const QStringList& names) {
      EXPECT_EQ(page, panel_->view());
      failedImports_.push_back(names);
    };
    // With realDialog the hook stays unset and the controller falls back to its own QFileDialog,
    // which the dialog test looks up among the window's children.
    if (!realDialog) {
      // Opens nothing and answers nothing: it keeps the callback, and the test decides when to
      // answer and how. No value stands for cancel, a list for the chosen files. This also allows
      // an answer after the panel is gone.
      env.chooseFiles = [this](QWidget*, std::function<void(std::optional<QStringList>)> done) {
        ++dialogs_;
        dialogDone_ = std::move(done);
      };
    }
    panel_ = std::make_unique<TQBackgroundsViewController>(std::move(env));
    ASSERT_NE(panel_->view(), nullptr);
    // The width decides the column count: (w - 22 - 15 + 18) / 176 is 4 for a viewport 723 to 898
    // wide, so 760 leaves room for a scroll bar. The row checks and the scrolling in the import
    // test depend on it.
    panel_->view()->resize(760, 560);
    panel_->view()->show();
    grid_ = panel_->collectionView();
    ASSERT_NE(grid_, nullptr);
  }
  // The panel's hooks capture this fixture, so the panel goes first, while the vectors they write
  // to and the base fixture's store still exist.
  ~BackgroundsPanel() override {
    panel_.reset();
    // Tiles replaced by a reload go at the next turn of the event loop.
    QCoreApplication::processEvents();
  }

  // A missing name and an empty one both read as "", which is how the add tile appears here. An
  // index outside the list, -1 included, throws from at() instead of reading past the end.
  std::string nameAt(int index) const {
    return panel_->backgrounds().at(static_cast<std::size_t>(index))->name.value_or(QString()).toStdString();
  }
  // No value means no record is stored at all; a record without a name gives "" instead. Tests
  // that expect nothing stored compare with nullopt for that reason.
  std::optional<std::string> storedName() const {
    const auto stored = TQConfig::sharedOnLocal().storedObject<TQBackgroundModel>(Key::backgroundName);
    if (!stored) return std::nullopt;
    return stored->name.value_or(QString()).toStdString();
  }
  std::optional<qint64> storedMode() const { return TQConfig::sharedOnLocal().storedInt(Key::backgroundMode); }
  // Searches the current list on each call, since a removal shifts every later tile down by one.
  // Gives the first match, or -1 when the name is not listed; check for -1 before using it with
  // item().
  int indexOf(const std::string& name) const {
    for (std::size_t i = 0; i < panel_->backgrounds().size(); ++i)
      if (nameAt(static_cast<int>(i)) == name) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<TQBackgroundsViewController> panel_;
  // Borrowed from panel_ and dangling once that is reset, until load() sets it again.
  TQBackgroundsCollectionView* grid_ = nullptr;
  std::vector<std::string> applied_;
  std::vector<std::string> metrics_;
  int dialogs_ = 0;
  std::function<void(std::optional<QStringList>)> dialogDone_;
  std::vector<QStringList> failedImports_;
};

TEST_F(BackgroundsPanel, NothingStoredSelectsTheFirstTileAndStoresNothing) {
  load();
  ASSERT_EQ(grid_->count(), 19) << "18 built-ins and the add tile";
  EXPECT_EQ(nameAt(0), "Free/free_000");
  EXPECT_EQ(nameAt(1), "Free/free_001");
  EXPECT_EQ(nameAt(2), "");
  // The add tile is a model in the same list as the backgrounds, with no name and its icon as
  // thumbnail. Its place at index 2 shifts the tiles after it, so free_002 stands at 3.
  EXPECT_EQ(panel_->backgrounds()[2]->thumb, QStringLiteral("addBGIcon"));
  EXPECT_EQ(nameAt(3), "Free/free_002");
  EXPECT_EQ(grid_->selectedIndex(), 0);
  EXPECT_TRUE(grid_->item(0)->isSelected());
  // Tile 0 is selected for display alone: name, mode and the apply hook stay untouched until the
  // user chooses something.
  EXPECT_EQ(storedName(), std::nullopt);
  EXPECT_EQ(storedMode(), std::nullopt);
  EXPECT_TRUE(applied_.empty());

  // Tiles of 158 x 100 inside insets 24 / 22 / 24 / 15, rows 18 apart.
  EXPECT_EQ(grid_->frameForItem(0), QRect(22, 24, 158, 100));
  // Each tile takes 158 + 18, but the last in a row needs no gap after it, so one gap is added
  // before dividing. For a viewport of 760: 741 / 176 gives 4.
  const int perRow = (grid_->viewport()->width() - 22 - 15 + 18) / (158 + 18);
  EXPECT_EQ(grid_->frameForItem(perRow).topLeft(), QPoint(22, 24 + 100 + 18));
  EXPECT_EQ(perRow, 4);
  EXPECT_EQ(grid_->item(1)->geometry(), grid_->frameForItem(1));
  ui_test::grabToPng(*panel_->view(), "page");

  // A stored record selects its tile; one no longer listed leaves tile 0 selected.
  const TQBackgroundModel paid4(QStringLiteral("Paid/paid_004"), QStringLiteral("Paid/thumbs/paid_004"),
                                TQBackgroundModel::BGType::paid);
  // Written straight to the store, past the panel, so the selection must not move before
  // selectStoredBackground() reads it.
  TQConfig::sharedOnLocal().storeObject(std::optional(paid4), Key::backgroundName);
  panel_->selectStoredBackground();
  EXPECT_EQ(grid_->selectedIndex(), indexOf("Paid/paid_004"));
  EXPECT_EQ(grid_->selectedIndex(), 7);
  // The stored record still holds this name, but no tile carries it, so the lookup falls back to
  // tile 0.
  const TQBackgroundModel gone(QStringLiteral("/gone.png"), std::nullopt, TQBackgroundModel::BGType::user);
  TQConfig::sharedOnLocal().storeObject(std::optional(gone), Key::backgroundName);
  panel_->selectStoredBackground();
  EXPECT_EQ(grid_->selectedIndex(), 0);
  // Following the store moves the selection without applying anything, in the found case as in the
  // fallback.
  EXPECT_TRUE(applied_.empty());
}

TEST_F(BackgroundsPanel, ClicksStoreTheChoiceWithItsModeAndApplyIt) {
  load();
  struct Case {
    const char* name;
    qint64 mode;
  };
  // free_000 is selected from the load on, so it comes second: after paid_003 its click is a real
  // change. It is the one stored with mode 0, the others with 1. The list ends on free_001 because
  // the key presses below start from index 1.
  for (const Case& c : {Case{"Paid/paid_003", 1}, Case{"Free/free_000", 0}, Case{"Free/free_001", 1}}) {
    SCOPED_TRACE(c.name);
    const int index = indexOf(c.name);
    bgPanelClick(grid_->item(index));
    EXPECT_EQ(grid_->selectedIndex(), index);
    EXPECT_EQ(storedName(), c.name);
    EXPECT_EQ(storedMode(), c.mode);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(applied_.empty());
    EXPECT_EQ(applied_.back(), c.name);
  }
  EXPECT_EQ(applied_.size(), 3u);
  // The keyboard moves the selection like a click: one to the right of free_001 is the add tile.
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  // Index 2 is the add tile, so the key opens the dialog and the selection stays at 1. That is why
  // one step left then lands on 0 and not on 1.
  QApplication::sendEvent(grid_, &right);
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(grid_->selectedIndex(), 1);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(grid_, &left);
  EXPECT_EQ(grid_->selectedIndex(), 0);
  EXPECT_EQ(storedMode(), 0);
}

TEST_F(BackgroundsPanel, AddTileCountsTheMetricAndKeepsTheSelectionAlsoOnCancel) {
  load();
  // Selects a tile other than the default 0, so that keeping the selection can be told from
  // falling back to the first tile.
  bgPanelClick(grid_->item(indexOf("Paid/paid_002")));
  const std::size_t appliedBefore = applied_.size();
  bgPanelClick(grid_->item(TQBackgroundsViewController::kAddTileIndex));
  // The metric is counted when the tile is clicked, before the dialog has any answer, so a
  // cancelled dialog counts too.
  EXPECT_EQ(metrics_, std::vector<std::string>{"Tessivo bg add"});
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(grid_->selectedIndex(), indexOf("Paid/paid_002"));
  ASSERT_TRUE(dialogDone_);
  // No value is the cancel answer. Selection, stored record and the number of applied backgrounds
  // must all be what they were before the add tile was clicked.
  dialogDone_(std::nullopt);
  EXPECT_EQ(grid_->selectedIndex(), indexOf("Paid/paid_002"));
  EXPECT_EQ(storedName(), "Paid/paid_002");
  EXPECT_EQ(applied_.size(), appliedBefore);
  EXPECT_FALSE(grid_->item(TQBackgroundsViewController::kAddTileIndex)->isSelected());
}

TEST_F(BackgroundsPanel, ChosenPicturesAppendTilesAndTheFirstIsStoredAppliedAndSelected) {
  load();
  QStringList chosen;
  const QList<QColor> colors = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(colors[i]);
    chosen << writePicture(QStringLiteral("pick%1.png").arg(i), image, "PNG");
    // The unreadable file goes between the second and third picture, so a failure in the middle
    // must not keep pick2 from being imported.
    if (i == 1) chosen << writeBytes(QStringLiteral("broken.jpg"), "not a picture");
  }
  bgPanelClick(grid_->item(TQBackgroundsViewController::kAddTileIndex));
  ASSERT_TRUE(dialogDone_);
  dialogDone_(chosen);
  // The import ends some time after the answer, so the event loop has to run until the tiles
  // appear: 19 at the start and 3 readable pictures make 22. The broken file adds none.
  ASSERT_TRUE(pumpUntil([&] { return grid_->count() == 22; })) << logged();
  // A stored picture is named after its source with a suffix before the extension. The tiles keep
  // the order of the choice, so pick0 is at 19 and pick2 at 21.
  const std::vector<std::string> expected = {"pick0_1700000000.png", "pick1_1700000000.png", "pick2_1700000000.png"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nameAt(19 + i), (storeFolder() + QLatin1Char('/')).toStdString() + expected[static_cast<std::size_t>(i)]);
    EXPECT_EQ(panel_->backgrounds()[static_cast<std::size_t>(19 + i)]->type, TQBackgroundModel::BGType::user);
  }
  EXPECT_EQ(storedName(), nameAt(19));
  EXPECT_EQ(storedMode(), 1);
  // One entry for three pictures: the first is applied, the others just join the list.
  EXPECT_EQ(applied_, std::vector<std::string>{nameAt(19)});
  EXPECT_EQ(grid_->selectedIndex(), 19);
  EXPECT_NE(logged().find("broken.jpg"), std::string::npos);
  // The user hears which one could not be added, once for the whole choice.
  EXPECT_EQ(failedImports_, std::vector<QStringList>{QStringList{QStringLiteral("broken.jpg")}});
  // With four columns tile 21 is in the sixth row, starting at 24 + 5 * 118 = 614, below a page
  // 560 high. It must be scrolled into view before the grab, and the points below are mapped after
  // the scroll.
  grid_->scrollToItem(21, TQBackgroundsCollectionView::ScrollPosition::bottom);
  const QImage page = ui_test::grabToPng(*panel_->view(), "imported");
  // The imported tiles show their thumbnails; the first one framed in green.
  const QPoint first = grid_->item(19)->mapTo(panel_->view(), QPoint(1, 50));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(page, first.x(), first.y()), bgPanelMainGreen()));
  // (79, 50) is the middle of a 158 x 100 tile, far from any border, so it shows the picture
  // itself: blue, the third colour.
  const QPoint third = grid_->item(21)->mapTo(panel_->view(), QPoint(79, 50));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(page, third.x(), third.y()), QColor(Qt::blue)));
}

TEST_F(BackgroundsPanel, RemovingTheSelectedTileSelectsTheOneBeforeSkippingTheAddTile) {
  load();
  struct Case {
    const char* removed;
    int removedIndex;
    const char* selectedAfter;
  };
  // free_002 stands at index 3, right after the add tile: the tile before it that can be chosen is free_001.
  for (const Case& c : {Case{"Free/free_002", 3, "Free/free_001"}, Case{"Paid/paid_002", 4, "Free/free_009"}}) {
    SCOPED_TRACE(c.removed);
    ASSERT_EQ(indexOf(c.removed), c.removedIndex);
    // The tile is selected first, because a removal chooses a new background just when it hits the
    // selected one.
    bgPanelClick(grid_->item(c.removedIndex));
    ASSERT_EQ(grid_->selectedIndex(), c.removedIndex);
    const int before = grid_->count();
    // Calls the action behind the remove button directly, so no hover or fade is needed. The list
    // and grid are already up to date when it returns.
    grid_->item(c.removedIndex)->removeAction();
    EXPECT_EQ(grid_->count(), before - 1);
    // Indexes in the cases count what earlier rounds removed: paid_002 starts at 5 and stands at 4
    // once free_002 is gone, with free_009 before it.
    EXPECT_EQ(indexOf(c.removed), -1);
    EXPECT_EQ(grid_->selectedIndex(), indexOf(c.selectedAfter));
    EXPECT_EQ(storedName(), c.selectedAfter);
    // The replacement is stored and applied just like a click, with its mode. Neither replacement
    // is free_000, so the mode is 1 both times.
    EXPECT_EQ(storedMode(), 1);
    EXPECT_EQ(applied_.back(), c.selectedAfter);
    QCoreApplication::processEvents();
  }
  // Each removal appends a comma and the name, so the text starts with a comma and keeps the order
  // of removal.
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::bgDeleteds), QStringLiteral(",Free/free_002,Paid/paid_002"));
  // Hidden on the next load too.
  panel_.reset();
  load();
  EXPECT_EQ(indexOf("Free/free_002"), -1);
  EXPECT_EQ(indexOf("Paid/paid_002"), -1);
}

TEST_F(BackgroundsPanel, RemovingAnUnselectedTileStoresAndAppliesNothing) {
  load();
  bgPanelClick(grid_->item(indexOf("Paid/paid_005")));
  const std::size_t applied = applied_.size();
  for (const char* removed : {"Paid/paid_006", "Free/free_003"}) {  // after, then before the selection
    SCOPED_TRACE(removed);
    grid_->item(indexOf(removed))->removeAction();
    EXPECT_EQ(indexOf(removed), -1);
    // Compared through indexOf and not with a fixed number: removing a tile before the selection
    // lowers its index by one, while the background stays the same.
    EXPECT_EQ(grid_->selectedIndex(), indexOf("Paid/paid_005")) << "the selection stays on its background";
    EXPECT_EQ(storedName(), "Paid/paid_005");
    EXPECT_EQ(applied_.size(), applied);
  }
}

TEST_F(BackgroundsPanel, PanelGoneBeforeItsImportEndsGetsNothingAndTheFilesStay) {
  load();
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::yellow);
  const QString picture = writePicture(QStringLiteral("late.png"), image, "PNG");
  bgPanelClick(grid_->item(TQBackgroundsViewController::kAddTileIndex));
  ASSERT_TRUE(dialogDone_);
  dialogDone_(QStringList{picture});
  // Dropped with no turn of the event loop after the answer, so the result of the import can only
  // arrive once the panel is gone.
  panel_.reset();
  // The order matters: waiting first lets the worker finish and post its result, and the event
  // loop then delivers it. The other way round, a late result might never be delivered and the
  // checks would prove nothing.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(filesIn(storeFolder()), QStringList{QStringLiteral("late_1700000000.png")});
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(storedName(), std::nullopt);
  // A dialog answering after the panel went does nothing either.
  dialogDone_(QStringList{picture});
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(filesIn(storeFolder()).size(), 1);
}

TEST_F(BackgroundsPanel, TheOpenDialogOffersSeveralPicturesOverThePage) {
  load(/*realDialog=*/true);
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  const QString picture = writePicture(QStringLiteral("dialog.png"), image, "PNG");
  // Returns the dialog as a child of the page's top-level window, or null if the click opened
  // none.
  const auto openDialog = [this] {
    bgPanelClick(grid_->item(TQBackgroundsViewController::kAddTileIndex));
    return panel_->view()->window()->findChild<QFileDialog*>();
  };
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Images (*.png *.jpeg *.jpg *.bmp)")});
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  dialog->reject();
  EXPECT_EQ(grid_->selectedIndex(), 0);
  // Lets the rejected dialog go before the next lookup. findChild returns the first match, so an
  // old dialog still attached could be taken for the new one.
  QCoreApplication::processEvents();
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(picturesFolder());
  dialog->selectFile(picture);
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; the override still runs
  ASSERT_TRUE(pumpUntil([&] { return grid_->count() == 20; })) << logged();
  EXPECT_EQ(storedName(), (storeFolder() + QStringLiteral("/dialog_1700000000.png")).toStdString());
  // Two entries for two openings, although the first dialog was rejected.
  EXPECT_EQ(metrics_, (std::vector<std::string>{"Tessivo bg add", "Tessivo bg add"}));
}

// ---- The tile ----

class BackgroundTile : public BackgroundStoreFixture {
 protected:
  // Keeps the bare pointers to compare which tile was handed over; they are not to be followed
  // after the tile is gone.
  struct RecordingDelegate : TQBGCollectionViewItemDelegate {
    void backgroundItemDidRemove(TQBGCollectionViewItem* item) override { removed.push_back(item); }
    std::vector<TQBGCollectionViewItem*> removed;
  };

  // Builds a tile on its own, without panel or grid. configure() comes last because it sets the
  // tile up from the model given just before. The caller owns the tile, and the delegate is shared
  // by all tiles of a test.
  std::unique_ptr<TQBGCollectionViewItem> tile(const QString& name, const QString& thumb,
                                               TQBackgroundModel::BGType type) {
    auto item = std::make_unique<TQBGCollectionViewItem>();
    item->model = std::make_shared<TQBackgroundModel>(name, thumb, type);
    item->delegate = delegate_;
    item->configure();
    return item;
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(BackgroundTile, FixedTilesHaveNoRemoveButton) {
  struct Case {
    const char* name;
    bool removable;
  };
  // Thumbnail and type are the same in every case, even for paid_000, so the name alone decides
  // whether the button is there.
  for (const Case& c : {Case{"Free/free_000", false}, Case{"Free/free_001", false}, Case{"", false},
                        Case{"Free/free_002", true}, Case{"Paid/paid_000", true}}) {
    SCOPED_TRACE(c.name);
    auto item = tile(QString::fromLatin1(c.name), QStringLiteral("Free/thumbs/free_002"), TQBackgroundModel::BGType::free);
    EXPECT_EQ(item->removeButton()->isHidden(), !c.removable);
    // Hidden and transparent are separate states: a removable tile's button is not hidden, yet its
    // opacity is 0 until the pointer enters.
    EXPECT_EQ(item->removeButtonOpacity(), 0.0);
  }
  // A user's picture can be removed; pressing its button hands exactly that tile over.
  auto user = tile(storeFolder() + QStringLiteral("/a_1.png"), thumbsFolder() + QStringLiteral("/a_1.png"),
                   TQBackgroundModel::BGType::user);
  // A second tile on the same delegate, so a removal reported for the wrong tile would show up in
  // the list.
  auto other = tile(QStringLiteral("Paid/paid_001"), QStringLiteral("Paid/thumbs/paid_001"),
                    TQBackgroundModel::BGType::paid);
  EXPECT_FALSE(user->removeButton()->isHidden());
  user->removeButton()->click();
  EXPECT_EQ(delegate_->removed, std::vector<TQBGCollectionViewItem*>{user.get()});
}

TEST_F(BackgroundTile, RemoveButtonFadesInOverHalfASecondAndOutAgain) {
  // Time moves only through advance(), so the fade has exact points to check. Clock and scope are
  // declared before the tile and so outlive it.
  tessivo::anim::ManualClock clock;
  tessivo::anim::ScopedClock scoped(clock);
  auto item = tile(QStringLiteral("Free/free_002"), QStringLiteral("Free/thumbs/free_002"),
                   TQBackgroundModel::BGType::free);
  item->show();
  const QImage before = ui_test::grabToPng(*item, "before-hover");
  QEnterEvent enter(QPointF(80, 50), QPointF(80, 50), QPointF(80, 50));
  QApplication::sendEvent(item.get(), &enter);
  EXPECT_EQ(item->removeButtonOpacity(), 0.0);
  clock.advance(0.25);
  // Halfway through the half second the value has to be clearly between the ends. The wide bounds
  // leave the curve of the fade open.
  EXPECT_GT(item->removeButtonOpacity(), 0.1);
  EXPECT_LT(item->removeButtonOpacity(), 0.9);
  clock.advance(0.25);
  EXPECT_EQ(item->removeButtonOpacity(), 1.0);
  const QImage shown = ui_test::grabToPng(*item, "hover");
  // The badge's corner shows over the thumbnail now, and did not before.
  const QRect badge = item->removeButton()->geometry();
  // Counts the pixels in the badge's rectangle that differ between the two grabs. Transparent
  // parts may stay equal, so a minimum is asked for and not a full change.
  int changed = 0;
  for (int y = badge.top(); y <= badge.bottom(); ++y)
    for (int x = badge.left(); x <= badge.right(); ++x) changed += before.pixel(x, y) != shown.pixel(x, y) ? 1 : 0;
  EXPECT_GT(changed, 20);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item.get(), &leave);
  clock.advance(0.5);
  EXPECT_EQ(item->removeButtonOpacity(), 0.0);
  // Configured again (a reused tile): hidden until the pointer enters anew.
  QApplication::sendEvent(item.get(), &enter);
  clock.advance(0.5);
  // No leave event is sent first: configure() alone has to bring the opacity back from 1 to 0.
  item->configure();
  EXPECT_EQ(item->removeButtonOpacity(), 0.0);
}

TEST_F(BackgroundTile, GreenBorderOnlyWhileSelected) {
  auto item = tile(QStringLiteral("Free/free_004"), QStringLiteral("Free/thumbs/free_004"),
                   TQBackgroundModel::BGType::free);
  item->show();
  // Read from the thumbnail file itself, so the expected colour follows the fixture's picture. The
  // comparisons with it allow a difference of 12.
  const QColor thumbColor = QImage(builtInFolder() + QStringLiteral("/Free/thumbs/free_004.png")).pixelColor(0, 0);
  const QImage plain = ui_test::grabToPng(*item, "plain");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(plain, 1, 50), thumbColor, 12));
  item->setSelected(true);
  const QImage selected = ui_test::grabToPng(*item, "selected");
  // One point in from each edge of the 158 x 100 tile: left 1, right 157 - 1 = 156, top 1, bottom
  // 99 - 1 = 98. All lie inside a border 3 wide.
  for (const QPoint p : {QPoint(1, 50), QPoint(156, 50), QPoint(79, 1), QPoint(79, 98)})
    EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(selected, p.x(), p.y()), bgPanelMainGreen())) << p.x() << "," << p.y();
  // The border covers columns 0 to 2, so column 4 must already show the thumbnail.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(selected, 4, 50), thumbColor, 12)) << "3 points wide";
  EXPECT_EQ(item->contentView()->borderWidth(), 3);
  item->setSelected(false);
  const QImage again = ui_test::grabToPng(*item, "deselected");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(again, 1, 50), thumbColor, 12));
  EXPECT_EQ(item->contentView()->borderWidth(), 0);
}
