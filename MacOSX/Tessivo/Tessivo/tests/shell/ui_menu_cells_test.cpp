// Menu kinds, row view models, the menu table and its cells, and the window header cell.
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Controls/TQItemType.h"
#include "UI/Controls/VLMainHeaderTableCellView.h"
#include "UI/Controls/VLTableCellView.h"
#include "UI/Styles/VLStyleManager.h"
#include "ui_harness.h"

namespace {

using State = VLTableCellView::State;

// Delivers the event straight to the widget, with no real cursor involved. sendEvent returns after
// the widget has handled it, so callers can check the new state at once.
void sendPointer(QWidget& widget, bool entered) {
  if (entered) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
  }
}

TEST(MenuItemKinds, RawValuesAndNames) {
  EXPECT_EQ(itemTypeFromRaw(1), TQItemType::redevur);
  EXPECT_EQ(itemTypeFromRaw(26), TQItemType::about);
  EXPECT_EQ(itemTypeFromRaw(0), std::nullopt);
  EXPECT_EQ(itemTypeFromRaw(27), std::nullopt);
  EXPECT_EQ(itemTypeFromRaw(-3), std::nullopt);
  EXPECT_EQ(rawValue(TQItemType::quickStart), 24);
  // The optional is dereferenced unchecked, so each number from 1 to 26 must have a kind. The
  // round trip also shows that no two numbers share one.
  for (long raw = 1; raw <= 26; ++raw) EXPECT_EQ(rawValue(*itemTypeFromRaw(raw)), raw);
  EXPECT_EQ(description(TQItemType::quickStart), QStringLiteral("quickStart"));
  EXPECT_EQ(description(TQItemType::redevurTransparency), QStringLiteral("redevurTransparency"));
  EXPECT_EQ(description(TQItemType::about), QStringLiteral("about"));
}

struct ItemSizeCase {
  TQItemType type;
  QSizeF size;
};

// Builds a view model from the kind alone, with no cell or table, and reads its size.
class MenuItemSizes : public testing::TestWithParam<ItemSizeCase> {};

TEST_P(MenuItemSizes, DependOnlyOnTheKind) {
  EXPECT_EQ(TQItemTypeViewModel(GetParam().type).itemSize(), GetParam().size) << description(GetParam().type).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuItemSizes,
    testing::Values(ItemSizeCase{TQItemType::redevur, {56, 56}}, ItemSizeCase{TQItemType::annotate, {56, 56}},
                    ItemSizeCase{TQItemType::mainHeader, {37, 37}}, ItemSizeCase{TQItemType::mainBottom, {64, 64}},
                    ItemSizeCase{TQItemType::redevurTransparency, {125, 56}},
                    ItemSizeCase{TQItemType::redevurSize, {125, 56}}, ItemSizeCase{TQItemType::grayScale, {52, 52}},
                    ItemSizeCase{TQItemType::cameraPick, {168, 168}}, ItemSizeCase{TQItemType::autoFPS, {104, 104}},
                    ItemSizeCase{TQItemType::position, {145, 56}}, ItemSizeCase{TQItemType::presets, {302, 56}},
                    ItemSizeCase{TQItemType::quickStart, {70, 70}}, ItemSizeCase{TQItemType::miniToolbar, {70, 70}},
                    ItemSizeCase{TQItemType::about, {70, 70}}));

// Steps of one cell's life: a relay value or the pointer, and the state after it.
struct CellStep {
  enum Kind { publish, pointer } kind;
  // For publish, the value sent through the relay; for pointer, true is an enter event and false a
  // leave event.
  bool value;
  State after;
};

struct CellStateCase {
  const char* name;
  bool initial;
  std::vector<CellStep> steps;
};

class MenuCellStates : public testing::TestWithParam<CellStateCase> {};

// The initial value is in the relay before the cell binds, so binding meets a value that already
// exists. The state is checked after each step, not right after binding, so a case needs at least
// one step to prove anything.
TEST_P(MenuCellStates, FollowTheRelayAndThePointer) {
  VLTableCellView cell;
  cell.model = std::make_shared<TQItemTypeViewModel>(TQItemType::quickStart);
  cell.model->selected().accept(GetParam().initial);
  cell.bindModel();
  std::size_t i = 0;
  for (const CellStep& step : GetParam().steps) {
    if (step.kind == CellStep::publish) {
      cell.model->selected().accept(step.value);
    } else {
      sendPointer(cell, step.value);
    }
    EXPECT_EQ(cell.state(), step.after) << "step " << i << ": " << rawValue(cell.state());
    ++i;
  }
}

// The cases fix these rules: a cell stays in none, whatever the pointer does, until true is first
// published; selected ignores the pointer; and deselecting gives normal even with the pointer
// inside. In the second case the pointer enters while the cell is selected, so hover appears only
// after it leaves and enters again.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuCellStates,
    testing::Values(
        CellStateCase{"bound_false_stays_none",
                      false,
                      {{CellStep::pointer, true, State::none}, {CellStep::pointer, false, State::none},
                       {CellStep::publish, false, State::none}}},
        CellStateCase{"selected_then_deselected_hovers",
                      false,
                      {{CellStep::publish, true, State::selected}, {CellStep::pointer, true, State::selected},
                       {CellStep::publish, false, State::normal}, {CellStep::pointer, false, State::normal},
                       {CellStep::pointer, true, State::hover}, {CellStep::pointer, false, State::normal}}},
        CellStateCase{"bound_true_is_selected", true, {{CellStep::pointer, false, State::selected}}},
        CellStateCase{"hover_then_selected_then_deselected_is_normal",
                      true,
                      {{CellStep::publish, false, State::normal}, {CellStep::pointer, true, State::hover},
                       {CellStep::publish, true, State::selected}, {CellStep::publish, false, State::normal}}}),
    [](const testing::TestParamInfo<CellStateCase>& info) { return std::string(info.param.name); });

// The model outlives the cell in the inner scope, so a subscription that still used the cell would
// reach a destroyed object when true is published.
TEST(MenuCells, CellGoneIgnoresTheRelay) {
  auto model = std::make_shared<TQItemTypeViewModel>(TQItemType::about);
  {
    VLTableCellView cell;
    cell.model = model;
    cell.bindModel();
  }
  model->selected().accept(true);  // no cell to reach: nothing happens
  VLTableCellView unbound;
  unbound.bindModel();  // without a model: nothing
  EXPECT_EQ(unbound.state(), State::none);
}

TEST(MenuCells, BackgroundByState) {
  const auto theme = [](VLColorStyleEnum s) { return VLStyleManager::shared().color(s).value_or(QColor()); };
  VLTableCellView cell;
  cell.resize(100, 40);
  const QImage resting = ui_test::grabToPng(cell, "none");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(resting, 50, 20), theme(VLColorStyleEnum::white100)));
  // The half-point edge lines: black3 over white, at a quarter strength or more.
  EXPECT_LT(ui_test::pixel(resting, 50, 39).red(), 255);
  // Rows 0 and 39 are the first and last of the 40-pixel-high cell, sampled halfway along its
  // width.
  EXPECT_LT(ui_test::pixel(resting, 50, 0).red(), 255);
  cell.setState(State::hover);
  const QImage hovered = ui_test::grabToPng(cell, "hover");
  // The centre of the same picture serves as the reference for the edge below, so that check
  // doesn't depend on how the hover fill blends with what lies behind it.
  const QColor behind = ui_test::pixel(hovered, 50, 20);
  EXPECT_EQ(VLTableCellView::backgroundFor(State::hover).fill, theme(VLColorStyleEnum::mainBlue6));
  EXPECT_EQ(VLTableCellView::backgroundFor(State::selected).lineWidth, 0);
  EXPECT_EQ(ui_test::pixel(hovered, 50, 39), behind) << "no edge line when hovered";
}

TEST(MenuCells, LeftCellIconsByKind) {
  using tessivo::StyleKitBrevast;
  // Compares the addresses of the drawing routines, so nothing is painted. A null routine marks a
  // kind without an icon, the case whose logging LeftCellLog counts.
  EXPECT_EQ(TQMainLeftTableCellView::iconRoutine(TQItemType::quickStart), &StyleKitBrevast::drawQuickStartCanvasWithFrame);
  EXPECT_EQ(TQMainLeftTableCellView::iconRoutine(TQItemType::background), &StyleKitBrevast::drawPictureCanvasWithFrame);
  EXPECT_EQ(TQMainLeftTableCellView::iconRoutine(TQItemType::about), &StyleKitBrevast::drawInfoCanvasWithFrame);
  EXPECT_EQ(TQMainLeftTableCellView::iconRoutine(TQItemType::redevur), nullptr);
  EXPECT_EQ(TQMainLeftTableCellView::kIconFrame, QRectF(24, 23, 24, 24));
}

// The tile describes what the cell would draw, so most checks need no pixels. It is fetched again
// after each change, since the first copy keeps the old values.
TEST(MenuCells, LeftCellTileFollowsTheState) {
  TQMainLeftTableCellView cell;
  cell.resize(284, 70);
  cell.model = std::make_shared<TQItemTypeViewModel>(TQItemType::about);
  cell.bindModel();
  auto tile = cell.tile();
  EXPECT_EQ(tile.frame, QRectF(0, 0, 284, 70));
  EXPECT_EQ(tile.resizing, 1);
  EXPECT_FALSE(tile.selected);
  EXPECT_EQ(tile.white100, QColor::fromRgbF(1, 1, 1));
  EXPECT_EQ(tile.title, tessivo::localized(QStringLiteral("about")));
  cell.model->selected().accept(true);
  EXPECT_TRUE(cell.tile().selected);
  // Selecting and deselecting first brings the cell to normal. Straight after binding to false it
  // would be in none, where the pointer has no effect.
  cell.model->selected().accept(false);
  sendPointer(cell, true);
  EXPECT_TRUE(cell.tile().selected) << "hover highlights too";
  ui_test::grabToPng(cell, "about-hover");
}

// Sends the application log to a string stream for the length of one test. The destructor's body
// drops the sink before the members are destroyed, which matters because the sink holds a
// reference to lines_.
class LeftCellLog : public testing::Test {
 protected:
  LeftCellLog() { tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_)}); }
  ~LeftCellLog() override { tessivo::applog::setDestinations({}); }
  // Counts the log lines that end in a tilde. It reads a copy of the whole text on each call, so
  // the count covers everything since the fixture was set up.
  int tildes() const {
    std::istringstream in(lines_.str());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.ends_with("~") ? 1 : 0;
    return n;
  }
  std::ostringstream lines_;
};

// Each grab paints the cell once, so two grabs of a kind without an icon must give two lines; a
// message logged only once per cell would give one. The total must still be 2 after the cell with
// an icon and the one without a model are drawn.
TEST_F(LeftCellLog, KindsWithoutAnIconLogEachDraw) {
  TQMainLeftTableCellView redevur;
  redevur.resize(284, 70);
  redevur.model = std::make_shared<TQItemTypeViewModel>(TQItemType::redevur);
  ui_test::grabToPng(redevur, "redevur");
  ui_test::grabToPng(redevur, "redevur-again");
  // Flushed before the stream is read, so that messages still held by the logger are counted.
  tessivo::applog::flush();
  EXPECT_EQ(tildes(), 2) << lines_.str();
  TQMainLeftTableCellView about;
  about.resize(284, 70);
  about.model = std::make_shared<TQItemTypeViewModel>(TQItemType::about);
  ui_test::grabToPng(about, "about");
  TQMainLeftTableCellView empty;  // no model: nothing drawn, nothing logged
  empty.resize(284, 70);
  ui_test::grabToPng(empty, "empty");
  tessivo::applog::flush();
  EXPECT_EQ(tildes(), 2) << lines_.str();
}

TEST(MenuTable, DisabledTableKeepsFocusAndClicksFromItsRows) {
  VLTableView table;
  table.setRowCount(1);
  table.setColumnCount(1);
  auto* button = new QPushButton(QStringLiteral("row"));
  // The table takes ownership of the button, so the plain pointer is valid only while the table
  // lives.
  table.setCellWidget(0, 0, button);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  EXPECT_TRUE(table.validateProposedFirstResponder(button));
  table.setEnabled(false);
  EXPECT_FALSE(table.validateProposedFirstResponder(button));
  // A disabled button ignores click(). The press is dropped, not kept for later, so the final
  // count is 1 after the table is enabled again.
  button->click();
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(button->isEnabled());
  table.setEnabled(true);
  button->click();
  EXPECT_EQ(clicks, 1);
}

// Records what the header asks for instead of doing it, so quitting doesn't end the test run. The
// window is a real widget that is never shown; only its position is read.
class HeaderDelegate : public VLMainHeaderTableCellViewDelegate {
 public:
  QWidget* headerWindow() override { return &window; }
  void showOrHide(bool isShow) override { shows.push_back(isShow); }
  void terminateApplication() override { ++terminations; }
  QWidget window;
  std::vector<bool> shows;
  int terminations = 0;
};

// The press uses the same point for local and global positions, as if the header sat at the
// screen's origin. The move changes only the global position, since a window that follows the
// pointer keeps it at the same local point.
void dragHeader(VLMainHeaderTableCellView& header, QPointF pressAt, QPointF pointerAt) {
  QMouseEvent press(QEvent::MouseButtonPress, pressAt, pressAt, pressAt, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&header, &press);
  QMouseEvent move(QEvent::MouseMove, pressAt, pressAt, pointerAt, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&header, &move);
}

// Tries each way the other cells change state: setState directly, the relay and the pointer.
TEST(HeaderCell, StateNeverLeavesNone) {
  VLMainHeaderTableCellView header;
  auto model = std::make_shared<TQItemTypeViewModel>(TQItemType::mainHeader);
  header.model = model;
  header.bindModel();
  for (State s : {State::hover, State::selected, State::normal}) {
    header.setState(s);
    EXPECT_EQ(header.state(), State::none);
  }
  model->selected().accept(true);
  sendPointer(header, true);
  EXPECT_EQ(header.state(), State::none);
}

TEST(HeaderCell, WithoutDelegateOnlyHoverWorks) {
  VLMainHeaderTableCellView header;
  header.closeButton()->click();
  header.minimizeButton()->click();
  dragHeader(header, {100, 10}, {400, 300});  // nothing to move, nothing fails
  // The cache key changes when the button gets another icon, so the hover picture can be detected
  // without comparing pixels.
  const qint64 before = header.closeButton()->icon().cacheKey();
  sendPointer(*header.closeButton(), true);
  EXPECT_TRUE(header.closeHighlighted());
  EXPECT_NE(header.closeButton()->icon().cacheKey(), before);
}

TEST(HeaderCell, DelegateQuitsHidesAndMovesItsWindow) {
  VLMainHeaderTableCellView header;
  auto delegate = std::make_shared<HeaderDelegate>();
  header.cellDelegate = delegate;
  header.closeButton()->click();
  EXPECT_EQ(delegate->terminations, 1);
  header.minimizeButton()->click();
  // Minimising arrives at the delegate as one showOrHide(false).
  EXPECT_EQ(delegate->shows, std::vector<bool>{false});
  dragHeader(header, {100, 10}, {400, 300});
  EXPECT_EQ(header.locationInWindow(), QPointF(100, 10));
  // The window goes to the pointer's global position less the press point: 400 - 100 = 300 and 300
  // - 10 = 290.
  EXPECT_EQ(delegate->window.pos(), QPoint(300, 290));
  // This was the only strong reference, so the delegate and its window are destroyed here, and the
  // click that follows must cope with an expired pointer.
  delegate.reset();  // held weakly: gone means nothing happens
  header.closeButton()->click();
}

TEST(HeaderCell, PointerFromCloseOntoMinimiseMovesTheHighlight) {
  VLMainHeaderTableCellView header;
  sendPointer(*header.closeButton(), true);
  EXPECT_TRUE(header.closeHighlighted());
  EXPECT_FALSE(header.minimizeHighlighted());
  // Leave is sent before enter, the order in which Qt reports a pointer crossing from one button
  // to the next.
  sendPointer(*header.closeButton(), false);
  sendPointer(*header.minimizeButton(), true);
  EXPECT_FALSE(header.closeHighlighted());
  EXPECT_TRUE(header.minimizeHighlighted());
}

// The strip has no frame until forMainScreen is set; then it covers the whole header, here 300 x
// 37.
TEST(HeaderCell, TitleStripOnlyOnTheMainScreen) {
  VLMainHeaderTableCellView header;
  header.resize(300, 37);
  EXPECT_EQ(header.titleStripFrame(), std::nullopt);
  header.forMainScreen = true;
  EXPECT_EQ(header.titleStripFrame(), QRectF(0, 0, 300, 37));
  ui_test::grabToPng(header, "titled");
}

}  // namespace
