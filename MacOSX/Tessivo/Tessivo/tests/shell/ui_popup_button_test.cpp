// The pop-up button: its face's title, the list window it opens and closes, the action sent for a
// picked row, its rows' looks and bindings, and the list controller's size and picks.
#include <QtCore/QItemSelectionModel>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>

#include <gtest/gtest.h>

#include "Services/Localization.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Controls/VLPopupButtonViewController.h"
#include "UI/Controls/VLTableCellView.h"
#include "VirtualCamera/VLMediaDeviceModel.h"
#include "ui_harness.h"

namespace popup_button_test {

using Entry = std::shared_ptr<VLMediaDeviceModel>;
using Entries = std::vector<Entry>;

// Entries are compared by pointer in these tests, so two entries with the same title still count
// as different choices.
Entry entry(const std::string& title, bool selected = false) {
  return std::make_shared<VLMediaDeviceModel>(title, selected, std::nullopt);
}

const QString kEllipsis = QString(QChar(0x2026));

// QRect's right() and bottom() are the last pixels inside it, hence the inclusive loops: QRect(16,
// 6, 100, 16) covers x 16 to 115 and y 6 to 21. One match is enough for true, which suits text
// whose exact glyph pixels are not known; false means the whole area was searched.
bool anyPixelNear(const QImage& picture, const QRect& area, const QColor& color, int tolerance) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (ui_test::colorNear(ui_test::pixel(picture, x, y), color, tolerance)) return true;
  return false;
}

// A left press sent to `widget` at its local point, with the matching global position.
void pressOn(QWidget& widget, QPoint local) {
  const QPointF global = widget.mapToGlobal(QPointF(local));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(local), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent delivers synchronously, so whatever the press sets off, such as closing a list or
  // reporting a pick, has finished when it returns.
  QApplication::sendEvent(&widget, &press);
  // The button state is empty because it describes the moment after the release. The event goes to
  // the same widget, so the press must not have destroyed it.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(local), global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &release);
}

// Gives null before the table exists, for a row outside it and for a cell widget of another type,
// so callers that go on to use the row check it first.
VLPopupTableCellView* rowView(VLPopupButtonViewController& list, int row) {
  return list.tableView() ? qobject_cast<VLPopupTableCellView*>(list.tableView()->cellWidget(row, 0)) : nullptr;
}

// A window holding a 90 x 31 button; delayed work is collected, not run.
class PopUpButtonTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.resize(300, 200);
    window_.move(40, 30);
    // The parent window owns the button; the raw pointer only refers to it.
    button_ = new VLPopUpButton(&window_);
    button_->setGeometry(20, 20, 90, 31);
    // Tasks and their delays are kept side by side, so a test can check the wait without waiting
    // and choose when the task runs.
    button_->setScheduler([this](std::chrono::milliseconds delay, VLPopUpButton::Task task) {
      delays_.push_back(delay);
      tasks_.push_back(std::move(task));
    });
    // Takes a snapshot while the signal is being sent, because the order of closing, choosing and
    // sending cannot be told afterwards.
    QObject::connect(button_, &VLPopUpButton::triggered, [this] {
      ++actions_;
      shownAtAction_ = button_->isPopoverShown();
      choiceAtAction_ = button_->selectedModel();
    });
    window_.show();
  }
  // closeAll is static and reaches the lists of every button, so a list left open by one test does
  // not carry over into the next.
  void TearDown() override { VLPopupListWindow::closeAll(); }

  void runScheduled() {
    // The tasks are taken out before they run, so one that schedules another appends to the
    // emptied member and not to the vector being walked. The delays are left alone and keep
    // counting up over the whole test.
    auto tasks = std::exchange(tasks_, {});
    for (auto& t : tasks) t();
  }

  QWidget window_;
  VLPopUpButton* button_ = nullptr;
  std::vector<std::chrono::milliseconds> delays_;
  std::vector<VLPopUpButton::Task> tasks_;
  int actions_ = 0;
  // Starts as true so that a later check for false passes only if the action's handler really ran.
  bool shownAtAction_ = true;
  Entry choiceAtAction_;
};

TEST(PopUpTitle, ShortenedToNinePointsACharacter) {
  struct Case {
    const char* label;
    QString title;
    qreal width;
    QString shown;
  };
  // Each face is a surrogate pair, so the expected left(20) is ten whole faces. Counting code
  // units would keep only five.
  const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(12);  // 12 characters, 24 code units
  const Case cases[] = {
      {"12 characters at 90", QStringLiteral("Logitech C92"), 90, QStringLiteral("Logitech C") + kEllipsis},
      {"10 characters at 90", QStringLiteral("Logitech C"), 90, QStringLiteral("Logitech C")},
      {"11 characters at 99", QStringLiteral("Logitech C9"), 99, QStringLiteral("Logitech C9")},
      {"rounded towards zero", QStringLiteral("Logitech C92"), 98.9, QStringLiteral("Logitech C") + kEllipsis},
      {"narrower than one", QStringLiteral("Cam"), 8, kEllipsis},
      {"no width", QStringLiteral("Cam"), -40, kEllipsis},
      {"empty title", QString(), 90, QString()},
      {"pairs stay whole", faces, 90, faces.left(20) + kEllipsis},
      {"10,000 characters", QString(10000, QLatin1Char('m')), 90, QString(10, QLatin1Char('m')) + kEllipsis},
      {"markup stays text", QStringLiteral("<b>Cam</b> one"), 90, QStringLiteral("<b>Cam</b>") + kEllipsis},
  };
  for (const Case& c : cases) EXPECT_EQ(vlPopUpShortenedTitle(c.title, c.width), c.shown) << c.label;
}

TEST_F(PopUpButtonTest, FaceShowsTheChoiceOrNone) {
  EXPECT_EQ(button_->faceTitle(), tessivo::localized(QStringLiteral("none")));
  // The comparison above would also pass if the lookup merely handed back its key, so the shown
  // word is pinned here as well.
  EXPECT_EQ(button_->faceTitle(), QStringLiteral("None"));
  // The button is still 90 wide here, room for ten characters, so the twelve of this title are
  // cut.
  button_->setModels({entry("Logitech C92", true)});
  EXPECT_EQ(button_->faceTitle(), QStringLiteral("Logitech C") + kEllipsis);
  button_->setModels({entry("Logitech C", true)});
  EXPECT_EQ(button_->faceTitle(), QStringLiteral("Logitech C"));

  // The face: the cell's fill, the closed button's grey title and the chevron near the right edge.
  button_->resize(200, 31);
  const QImage face = ui_test::grabToPng(*button_, QStringLiteral("face"));
  // Row 3 lies above the title band that starts at y 6, so this pixel shows plain fill.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(face, 100, 3), VLPopUpFaceColors::black3()));
  // The grey is about 143, 160, 174 on the 0 to 255 scale. The tolerance of 30 allows for smoothed
  // glyph edges.
  EXPECT_TRUE(anyPixelNear(face, QRect(16, 6, 100, 16), QColor::fromRgbF(0.561f, 0.627f, 0.682f), 30));
  // The search ends at x 165, short of the face's right edge at 200, and shows that a closed
  // button does not draw its title in the blue of a chosen row.
  EXPECT_FALSE(anyPixelNear(face, QRect(16, 6, 150, 16), VLPopUpFaceColors::mainBlue100(), 30));
}

// setModels replaces the choice only when the new list has a selected entry. Otherwise the old one
// stays, even with an empty list, so selectedModel may return an entry that is no longer among the
// rows.
TEST_F(PopUpButtonTest, EntriesWithoutAChoiceKeepTheFace) {
  const Entry first = entry("Front", true);
  button_->setModels({first, entry("Back")});
  EXPECT_EQ(button_->selectedModel(), first);
  button_->setModels({entry("Left"), entry("Right")});
  EXPECT_EQ(button_->selectedModel(), first);
  EXPECT_EQ(button_->faceTitle(), QStringLiteral("Front"));
  button_->setModels({});
  EXPECT_EQ(button_->selectedModel(), first);
  // The first selected entry wins.
  const Entry second = entry("Second", true);
  button_->setModels({entry("Plain"), second, entry("Third", true)});
  EXPECT_EQ(button_->selectedModel(), second);
}

TEST_F(PopUpButtonTest, ClickOpensTheListUnderTheButtonAndSendsNothing) {
  button_->click();  // no list yet: nothing to show
  EXPECT_EQ(button_->popover(), nullptr);
  button_->setModels({entry("Front", true), entry("Back")});
  // setModels has already built the list window, hidden; the click only has to show it.
  ASSERT_NE(button_->popover(), nullptr);
  EXPECT_FALSE(button_->isPopoverShown());
  button_->click();
  EXPECT_TRUE(button_->isPopoverShown());
  // Opening the list is not a pick, so the action stays unsent.
  EXPECT_EQ(actions_, 0);

  VLPopupListWindow* list = button_->popover();
  EXPECT_TRUE(list->windowFlags().testFlag(Qt::Popup));
  EXPECT_TRUE(list->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(list->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
  // Two points narrower than the button, its top 10 points below the button's lower edge, centred.
  EXPECT_EQ(list->size(), QSize(88, 84));
  // Local point (45, 31) is half the button's width and its full height. Taking half the list's
  // width, 44, from it puts the list's left edge one point inside the button's.
  const QPoint buttonBottomMiddle = button_->mapToGlobal(QPoint(45, 31));
  EXPECT_EQ(list->pos(), QPoint(buttonBottomMiddle.x() - 44, buttonBottomMiddle.y() + 10));
  // The only column takes the full width of the list.
  EXPECT_EQ(button_->popupViewController().tableView()->columnWidth(0), 88);
}

// This button has no parent window, so having entries is not enough for a click to open its list.
TEST_F(PopUpButtonTest, AButtonOutsideAWindowIgnoresClicks) {
  VLPopUpButton alone;
  alone.resize(90, 31);
  alone.setModels({entry("Front", true)});
  alone.click();
  EXPECT_FALSE(alone.isPopoverShown());
}

// One press on a row sets the choice, closes the list and then sends the action, in that order as
// seen by the handler. The release that follows must not send it a second time.
TEST_F(PopUpButtonTest, APickSendsTheActionOnceAfterTheListClosed) {
  const Entry front = entry("Front", true);
  const Entry back = entry("Back");
  button_->setModels({front, back});
  button_->click();
  VLPopupTableCellView* row = rowView(button_->popupViewController(), 1);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->isVisible());
  pressOn(*row, QPoint(30, 20));
  EXPECT_EQ(actions_, 1);
  EXPECT_FALSE(shownAtAction_);
  EXPECT_EQ(choiceAtAction_, back);
  EXPECT_EQ(button_->selectedModel(), back);
  EXPECT_FALSE(button_->isPopoverShown());
  // The pick changes no entry's flag: the owner does that.
  EXPECT_TRUE(front->selected().value());
  EXPECT_FALSE(back->selected().value());
  // The table keeps no selection of its own; the chosen look comes from the entries' flags.
  EXPECT_FALSE(button_->popupViewController().tableView()->selectionModel()->hasSelection());
}

TEST_F(PopUpButtonTest, NewEntriesWhileOpenReopenAQuarterSecondLater) {
  button_->setModels({entry("Front", true)});
  button_->click();
  // This pointer is used again after setModels, so the old window has to survive that call,
  // hidden.
  VLPopupListWindow* first = button_->popover();
  ASSERT_TRUE(button_->isPopoverShown());

  // Replacing entries under an open list hides it at once and leaves the reopening to the
  // scheduler.
  button_->setModels({entry("Front", true), entry("Back"), entry("Side")});
  EXPECT_FALSE(first->isVisible());
  ASSERT_EQ(delays_.size(), 1u);
  EXPECT_EQ(delays_[0], std::chrono::milliseconds(250));
  runScheduled();
  ASSERT_TRUE(button_->isPopoverShown());
  EXPECT_NE(button_->popover(), first);
  // Three rows of 42 make 126, so the reopened list has the new entries and not the single old
  // one.
  EXPECT_EQ(button_->popover()->height(), 126);
  EXPECT_EQ(actions_, 0);

  // Closed lists are rebuilt hidden, without delay.
  VLPopupListWindow::closeAll();
  button_->setModels({entry("Front", true)});
  // Still the one delay from the first replacement, since running the tasks does not clear the
  // record.
  EXPECT_EQ(delays_.size(), 1u);
  EXPECT_FALSE(button_->isPopoverShown());
}

TEST_F(PopUpButtonTest, DelayedReopenIsDroppedWithTheButton) {
  button_->setModels({entry("Front", true)});
  button_->click();
  button_->setModels({entry("Back", true)});
  // Deleting a child also removes it from its parent, so the window will not delete it again. The
  // reopening task is still waiting in the collected tasks at this point.
  delete button_;
  button_ = nullptr;
  runScheduled();  // must not touch the freed button
  SUCCEED();
}

// A target that records the presses it gets.
class PressTarget : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;

 protected:
  // Accepting the press stops it from travelling on to the parent window.
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
};

// Two lists are open at once, and a press on a third widget that belongs to neither button has to
// close both and still arrive there.
TEST_F(PopUpButtonTest, ALeftPressAnywhereClosesOpenListsAndGoesOn) {
  auto* target = new PressTarget(&window_);
  target->setGeometry(150, 100, 50, 50);
  // The window is already visible, and a child added after that stays hidden until it is shown
  // itself.
  target->show();
  // Lives on the stack and is destroyed before the fixture's window, taking itself out of the
  // window's children in time.
  VLPopUpButton other(&window_);
  other.setGeometry(150, 20, 90, 31);
  other.show();
  button_->setModels({entry("Front", true)});
  other.setModels({entry("Back", true)});
  button_->click();
  other.click();
  ASSERT_TRUE(button_->isPopoverShown());
  ASSERT_TRUE(other.isPopoverShown());

  pressOn(*target, QPoint(10, 10));
  EXPECT_FALSE(button_->isPopoverShown());
  EXPECT_FALSE(other.isPopoverShown());
  // Exactly one: the press that closed the lists was neither swallowed nor delivered twice.
  EXPECT_EQ(target->presses, 1);

  // A right press leaves lists open.
  button_->click();
  const QPointF global = target->mapToGlobal(QPointF(5, 5));
  // Built by hand because pressOn sends only the left button.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), global, Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &right);
  EXPECT_TRUE(button_->isPopoverShown());
  // One left press from before and this right one.
  EXPECT_EQ(target->presses, 2);
}

TEST_F(PopUpButtonTest, TheApplicationGoingInactiveClosesLists) {
  button_->setModels({entry("Front", true)});
  button_->click();
  ASSERT_TRUE(button_->isPopoverShown());
  QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
  // Sending the state change straight to the application object avoids any real change of focus.
  QApplication::sendEvent(qApp, &inactive);
  EXPECT_FALSE(button_->isPopoverShown());
}

TEST_F(PopUpButtonTest, OpenListPicture) {
  button_->resize(240, 31);
  const Entry front = entry("Front camera", true);
  button_->setModels({front, entry("Back camera"), entry("Side camera")});
  button_->click();
  VLPopupListWindow* list = button_->popover();
  ASSERT_TRUE(list && list->isVisible());
  VLPopupTableCellView* hovered = rowView(button_->popupViewController(), 2);
  ASSERT_NE(hovered, nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The enter event stands for the pointer, so the hover look does not depend on where the real
  // one is.
  QApplication::sendEvent(hovered, &enter);
  EXPECT_TRUE(hovered->highlight());
  const QImage picture = ui_test::grabToPng(*list, QStringLiteral("open-list"));
  // The list is two points narrower than the 240 wide button and holds three rows of 42.
  ASSERT_EQ(picture.size(), QSize(238, 126));
  // Each row's fill; the chosen row's tick in the blue, 28 points from its right edge.
  for (int row = 0; row < 3; ++row)
    EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 120, row * 42 + 3), VLPopUpFaceColors::black3())) << row;
  EXPECT_TRUE(anyPixelNear(picture, QRect(238 - 28, 14, 12, 14), VLPopUpFaceColors::mainBlue100(), 40))
      << "no tick on the chosen row";
  // Titles: the chosen row in blue, the hovered one in black 100, the other in black 60.
  EXPECT_TRUE(anyPixelNear(picture, QRect(16, 8, 80, 26), VLPopUpFaceColors::mainBlue100(), 40));
  EXPECT_TRUE(anyPixelNear(picture, QRect(16, 42 + 8, 80, 26), VLPopUpFaceColors::black60(), 20));
  // The tight tolerance of 8 keeps the lighter black 60 text from passing for black 100.
  EXPECT_FALSE(anyPixelNear(picture, QRect(16, 42 + 8, 80, 26), VLPopUpFaceColors::black100(), 8));
  EXPECT_TRUE(anyPixelNear(picture, QRect(16, 84 + 8, 80, 26), VLPopUpFaceColors::black100(), 20));

  // Closed and opened again: the pointer is no longer over any row.
  VLPopupListWindow::closeAll();
  button_->click();
  // The same row widget is looked at again: reopening with unchanged entries keeps the rows, so
  // the highlight has to be cleared although no leave event was sent here.
  EXPECT_FALSE(hovered->highlight());
}

// Mode 1 is the look of a row with no entry or an unselected one, and mode 2 that of a selected
// one. The pointer changes only the highlight.
TEST(PopupTableCell, LooksFollowTheEntryAndThePointer) {
  VLPopupTableCellView row;
  row.resize(200, 42);
  const Entry camera = entry("Camera");
  EXPECT_EQ(row.titleMode(), 1);
  row.model = camera;
  row.bindModel();
  EXPECT_EQ(row.titleMode(), 1);
  // The row was bound before the flag changed, and it follows the change without being bound
  // again.
  camera->selected().set(true);
  EXPECT_EQ(row.titleMode(), 2);
  EXPECT_FALSE(row.highlight());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&row, &enter);
  EXPECT_TRUE(row.highlight());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&row, &leave);
  EXPECT_FALSE(row.highlight());
}

TEST(PopupTableCell, AReusedRowHearsOnlyItsNewEntry) {
  VLPopupButtonViewController list;
  const Entry first = entry("First");
  const Entry second = entry("Second");
  list.setDatas({first, second});
  // Asking for the view loads it; until then there is no table and so no row to fetch.
  ASSERT_NE(list.view(), nullptr);
  VLPopupTableCellView* row = rowView(list, 0);
  ASSERT_NE(row, nullptr);
  std::vector<bool> heard;
  QObject::connect(row, &VLPopupTableCellView::selectionChanged, [&heard](bool on) { heard.push_back(on); });
  first->selected().set(true);
  EXPECT_EQ(heard, std::vector<bool>{true});

  const Entry replacement = entry("Replacement");
  // The number of rows is unchanged, so the row widget stays and is bound to another entry.
  list.setDatas({replacement, second});
  ASSERT_EQ(rowView(list, 0), row) << "the row was not reused";
  EXPECT_EQ(row->model, replacement);
  first->selected().set(false);
  // Neither the old entry's change nor the rebinding itself, from a selected entry to an
  // unselected one, was reported.
  EXPECT_EQ(heard, std::vector<bool>{true});
  replacement->selected().set(true);
  EXPECT_EQ(heard, (std::vector<bool>{true, true}));

  // A row left without an entry follows nothing.
  row->model = nullptr;
  // Binding with no entry drops the link to the previous one, which would otherwise still report
  // its changes.
  row->bindModel();
  replacement->selected().set(false);
  EXPECT_EQ(heard, (std::vector<bool>{true, true}));
}

// Records the picks the list reports.
class PickRecorder : public VLPopupButtonVCDelegate {
 public:
  std::vector<Entry> picks;
  void popupButtonViewController(VLPopupButtonViewController&, const Entry& didSelect) override {
    picks.push_back(didSelect);
  }
};

// The height is 42 a row with one row as the least, so an empty list is still 42 high. Nothing
// caps it at these sizes: twenty rows give 840.
TEST(PopupButtonList, HeightFollowsTheRows) {
  struct Case {
    int rows;
    int height;
  };
  for (const Case c : {Case{0, 42}, Case{1, 42}, Case{3, 126}, Case{20, 840}}) {
    VLPopupButtonViewController list;
    Entries rows;
    for (int i = 0; i < c.rows; ++i) rows.push_back(entry("Camera " + std::to_string(i)));
    // The view is loaded before the entries arrive here, so setDatas has to resize a table that
    // already exists.
    ASSERT_NE(list.view(), nullptr);
    list.setDatas(rows);
    EXPECT_EQ(list.view()->height(), c.height) << c.rows << " rows";
    EXPECT_EQ(list.tableView()->rowCount(), c.rows);
    for (int row = 0; row < c.rows; ++row) EXPECT_EQ(list.tableView()->rowHeight(row), 42);
  }
}

TEST(PopupButtonList, DatasBeforeLoadingShowOnceLoaded) {
  VLPopupButtonViewController list;
  list.setDatas({entry("A"), entry("B"), entry("C")});
  // isViewLoaded only asks; setting entries must not load the view by itself.
  EXPECT_FALSE(list.isViewLoaded());
  QWidget* view = list.view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->height(), 126);
  ASSERT_EQ(list.tableView()->rowCount(), 3);
  EXPECT_EQ(rowView(list, 2)->model->title(), "C");
  EXPECT_EQ(list.tableView()->horizontalHeaderItem(0)->text(), QStringLiteral("PopoverColumn"));
  EXPECT_EQ(list.tableView()->columnWidth(0), list.tableView()->width());
  // Emptying a loaded list shrinks the same view back to the height of one row, though no row is
  // left.
  list.setDatas({});
  EXPECT_EQ(view->height(), 42);
  EXPECT_EQ(list.tableView()->rowCount(), 0);
}

TEST(PopupButtonList, ARowClickTellsTheDelegateOnceAndSelectsNothing) {
  VLPopupButtonViewController list;
  const Entry a = entry("A");
  const Entry b = entry("B");
  list.setDatas({a, b});
  QWidget* view = list.view();
  ASSERT_NE(view, nullptr);
  view->show();
  pressOn(*rowView(list, 1), QPoint(20, 20));  // no delegate: nothing happens
  auto recorder = std::make_shared<PickRecorder>();
  list.setDelegate(recorder);
  pressOn(*rowView(list, 1), QPoint(20, 20));
  ASSERT_EQ(recorder->picks.size(), 1u);
  EXPECT_EQ(recorder->picks[0], b);
  EXPECT_FALSE(list.tableView()->selectionModel()->hasSelection());
  // shouldSelectRow reports the pick itself and then refuses the selection, so calling it directly
  // for row 0 adds a second pick.
  EXPECT_FALSE(list.shouldSelectRow(0));
  EXPECT_EQ(recorder->picks.size(), 2u);
  // Row 5 is past the two entries: it is refused and nothing is reported.
  EXPECT_FALSE(list.shouldSelectRow(5));
  EXPECT_EQ(recorder->picks.size(), 2u);
  view->hide();
}

}  // namespace popup_button_test
