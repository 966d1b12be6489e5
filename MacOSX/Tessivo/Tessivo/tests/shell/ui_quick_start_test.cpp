// The quick start page: captions, the language and camera pickers, the welcome dialog on each
// appearance until it is confirmed, and camera picks that reach the real engine through the main
// window (stand-in extraction library, real assistant).
#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Controls/VLTableCellView.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/MainWindow/TQMainViewController.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/QuickStart/TQQuickStartViewController.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "fake_extraction_api.h"
#include "fake_usb_monitor.h"
#include "settings_env.h"
#include "ui_harness.h"

namespace quick_start_test {

using Key = TQConfig::Key;

// What one appearance or button press brought up: whether a dialog ran and what it showed. The
// dialog, if any, is answered with `answer` ("rightButton", "titleBarClose" or "abort").
struct Greeting {
  bool shown = false;
  QString text;
  // Empty both when the title bar has no title and when there is no title bar, so it says
  // something only together with `shown`.
  std::optional<QString> title;
  bool leftVisible = true;
};

// A dialog runs its own event loop inside `action`, so nothing after that call could answer it.
// The answer is therefore queued first: the zero timer fires inside the dialog's loop, reads what
// it shows and closes it, which lets `action` return.
Greeting greetingDuring(const std::function<void()>& action, const std::string& answer) {
  Greeting seen;
  // `seen` is captured by reference, so the timer has to fire before this function returns; the
  // processEvents call below sees to that when no dialog ran a loop.
  QTimer::singleShot(0, [&seen, answer] {
    QWidget* window = tessivo::modalWindow();
    if (!window) return;
    auto* right = window->findChild<QPushButton*>(QStringLiteral("rightButton"));
    auto* left = window->findChild<QPushButton*>(QStringLiteral("leftButton"));
    auto* bar = window->findChild<TQTitleBarView*>();
    auto* text = window->findChild<VLAttributedLabel*>(QStringLiteral("textView"));
    // The texts are read before any button is clicked, while the dialog is still open.
    seen.shown = true;
    seen.text = text ? text->stringValue() : QString();
    seen.title = bar ? bar->title() : std::nullopt;
    // isVisibleTo asks whether the button would show along with its window, so it reports a button
    // that was hidden on purpose.
    seen.leftVisible = left && left->isVisibleTo(window);
    if (answer == "rightButton" && right) {
      right->click();
    } else if (answer == "titleBarClose" && bar) {
      bar->closeButton()->click();
    } else {
      // Also reached when the wanted button was not found, so the dialog ends in every case and
      // the test cannot hang.
      tessivo::abortModal();
    }
  });
  action();
  QCoreApplication::processEvents();  // a dialog that never came: the check runs now and finds none
  // A depth of zero shows that no modal session was left running for the next step.
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  return seen;
}

// A page without a main window, shown as a window of its own, in a private settings folder.
class QuickStartPageTest : public testing::Test {
 protected:
  void TearDown() override {
    // The view is asked for only if it is loaded, since asking would load it just to hide it.
    if (QWidget* view = page_.isViewLoaded() ? page_.view() : nullptr) view->hide();
  }
  // Shows the page (again), which runs its appearance.
  void appear() {
    QWidget* view = page_.view();
    ASSERT_NE(view, nullptr);
    // Showing a visible widget again does nothing, so it is hidden first to make every call a new
    // appearance.
    view->hide();
    view->resize(500, 400);
    view->show();
  }
  // No value means that nothing was ever stored, which the tests keep apart from a stored false.
  std::optional<bool> letStart() const { return TQConfig::sharedOnLocal().storedBool(Key::letStart); }

  // Declared before the page, so the private folder exists when the page is built and is still
  // there when it is destroyed.
  ScopedHome home_;
  TQQuickStartViewController page_;
};

TEST_F(QuickStartPageTest, WelcomeDialogOnEachAppearanceUntilConfirmed) {
  // Absent, then false: every appearance greets; an abandoned dialog stores nothing.
  const Greeting first = greetingDuring([this] { appear(); }, "abort");
  EXPECT_TRUE(first.shown);
  EXPECT_EQ(first.text, tessivo::localized(QStringLiteral("lets_start_content")));
  EXPECT_FALSE(first.leftVisible);
  EXPECT_EQ(first.title, std::nullopt);
  EXPECT_EQ(letStart(), std::nullopt);
  // A stored false must count the same as nothing stored.
  TQConfig::sharedOnLocal().storeBool(false, Key::letStart);
  EXPECT_TRUE(greetingDuring([this] { appear(); }, "abort").shown);
  EXPECT_TRUE(greetingDuring([this] { appear(); }, "rightButton").shown);
  EXPECT_EQ(letStart(), true);
  // Confirmed: later appearances show nothing.
  EXPECT_FALSE(greetingDuring([this] { appear(); }, "abort").shown);
  // Asked twice, since the dialog has to stay away for good and not just for one appearance.
  EXPECT_FALSE(greetingDuring([this] { appear(); }, "abort").shown);
}

TEST_F(QuickStartPageTest, TheTitleBarCloseConfirmsToo) {
  // Closing by the title bar stores the same true as the confirming button, unlike an aborted
  // dialog, which stores nothing.
  EXPECT_TRUE(greetingDuring([this] { appear(); }, "titleBarClose").shown);
  EXPECT_EQ(letStart(), true);
  EXPECT_FALSE(greetingDuring([this] { appear(); }, "abort").shown);
}

TEST_F(QuickStartPageTest, GettingStartedShowsTheDialogWhateverIsStored) {
  TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
  // Confirms that the appearance itself is silent, so the dialog below can come only from the
  // button.
  EXPECT_FALSE(greetingDuring([this] { appear(); }, "abort").shown);
  ASSERT_TRUE(page_.showLetStartButton);
  const Greeting pressed = greetingDuring([this] { page_.showLetStartButton->click(); }, "rightButton");
  EXPECT_TRUE(pressed.shown);
  EXPECT_EQ(letStart(), true);
  // An abandoned one leaves the setting as it was.
  EXPECT_TRUE(greetingDuring([this] { page_.showLetStartButton->click(); }, "abort").shown);
  EXPECT_EQ(letStart(), true);
}

TEST_F(QuickStartPageTest, CaptionsButtonAndLanguageList) {
  // Stored before the page can appear, because this test has nothing waiting to answer a welcome
  // dialog.
  TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
  ASSERT_NE(page_.view(), nullptr);
  // The members are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(page_.languageLabel && page_.cameraLabel && page_.languagePopupButton && page_.cameraPopupButton &&
              page_.showLetStartButton);
  const VLStyleManager& theme = VLStyleManager::shared();
  for (QLabel* label : {page_.languageLabel.data(), page_.cameraLabel.data()}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->font(), theme.font(VLTextStyleEnum::tessivoFieldLable).value_or(QFont()));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), theme.color(VLColorStyleEnum::black80).value_or(QColor()));
  }
  EXPECT_EQ(page_.languageLabel->text(), QStringLiteral("Language"));
  EXPECT_EQ(page_.cameraLabel->text(), QStringLiteral("Camera"));
  EXPECT_FALSE(page_.showLetStartButton->icon().isNull());
  EXPECT_EQ(page_.showLetStartButton->size(), QSize(242, 48));
  QWidget* view = page_.view();
  view->resize(500, 400);
  const QImage picture = ui_test::grabToPng(*view, QStringLiteral("quick-start-page"));
  // The button's corner in page coordinates, needed because the picture covers the whole page.
  const QPoint button = page_.showLetStartButton->mapTo(view, QPoint(0, 0));
  // The getting-started face takes "Black / 40" in the green's place.
  const QColor black40 = theme.color(VLColorStyleEnum::black40).value_or(QColor());
  // Samples half way down the 48 point button, 12 points in from its left edge. The expected
  // colour is the style's black 40 blended over white.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, button.x() + 12, button.y() + 24),
                                 ui_test::blend(Qt::white, black40), 12));

  // One language, "English", selected and shown; picking it changes nothing.
  VLPopUpButton& language = *page_.languagePopupButton;
  const auto& languages = language.popupViewController().datas();
  ASSERT_EQ(languages.size(), 1u);
  EXPECT_EQ(languages[0]->title(), "English");
  EXPECT_TRUE(languages[0]->selected().value());
  EXPECT_EQ(language.selectedModel(), languages[0]);
  EXPECT_EQ(language.faceTitle(), QStringLiteral("English"));
  // Calls the pick handler directly, as if the row had been chosen, without opening the list.
  language.didSelect(languages[0]);
  EXPECT_EQ(language.popupViewController().datas().size(), 1u);
  EXPECT_TRUE(languages[0]->selected().value());
  EXPECT_EQ(letStart(), true);
}

TEST_F(QuickStartPageTest, WithoutAMainWindowTheCameraListStaysEmpty) {
  TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
  ASSERT_NE(page_.view(), nullptr);
  VLPopUpButton& camera = *page_.cameraPopupButton;
  // The cameras come from the main window, so without one the picker has no entries and its face
  // falls back to the text for no choice.
  EXPECT_TRUE(camera.popupViewController().datas().empty());
  EXPECT_EQ(camera.faceTitle(), tessivo::localized(QStringLiteral("none")));
  // A pick without a main window is ignored.
  camera.didSelect(std::make_shared<VLMediaDeviceModel>("Loose Cam", false, std::nullopt));
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::selectedCamera), std::nullopt);
}

// The page inside the real main window, over the real engine.
class QuickStartMainWindowTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Comes after the base set-up and before any window exists, so that showing the page does not
    // stop in a modal dialog.
    TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
    api_ = std::make_shared<app_test::FakeExtractionApi>();
    engine_ = TQVirtualCamera::create({api_, nullptr, std::string("Tessivo1,1"), std::string("Tessivo")});
  }
  // Lists close first, then the window goes, then the engine it was given, and the base fixture
  // comes last, so nothing is taken down while something built on it is still in use.
  void TearDown() override {
    VLPopupListWindow::closeAll();
    window_.reset();
    engine_.reset();
    AppFixture::TearDown();
  }

  // The callbacks handed over here capture the fixture, so the window must not outlive it.
  TQMainViewController& load() {
    TQMainViewController::Environment env;
    env.engine = engine_;
    // Reads the member on each call, which lets a test change the names and then have the
    // controller refresh.
    env.cameraNames = [this] { return names_; };
    env.usbMonitors = [this] { return std::make_unique<app_test::FakeMonitor>(bus_); };
    // The page's pop-up buttons use this scheduler too, so their delayed reopening lands among
    // these tasks.
    env.schedule = [this](std::chrono::milliseconds delay, TQMainViewController::Task task) {
      delays_.push_back(delay);
      tasks_.push_back(std::move(task));
    };
    // Metrics are dropped, so the tests report nothing.
    env.metric = [](const QString&, const tessivo::HttpParams&) {};
    window_ = std::make_unique<TQMainWindow>(std::move(env));
    return window_->controller();
  }
  TQQuickStartViewController& page(TQMainViewController& controller) {
    auto* page = qobject_cast<TQQuickStartViewController*>(controller.content(TQItemType::quickStart));
    EXPECT_NE(page, nullptr);
    return *page;
  }

  std::shared_ptr<app_test::FakeExtractionApi> api_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<TQMainWindow> window_;
  app_test::FakeBus bus_;
  std::vector<std::string> names_;
  std::vector<std::chrono::milliseconds> delays_;
  std::vector<TQMainViewController::Task> tasks_;
};

VLPopupTableCellView* quickStartRow(VLPopUpButton& button, int row) {
  VLTableView* table = button.popupViewController().tableView();
  return table ? qobject_cast<VLPopupTableCellView*>(table->cellWidget(row, 0)) : nullptr;
}

// A press without a release is enough, since the pick is made on the press.
void pressRow(VLPopupTableCellView& row) {
  const QPointF local(30, 20);
  QMouseEvent press(QEvent::MouseButtonPress, local, local, row.mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&row, &press);
}

TEST_F(QuickStartMainWindowTest, ThePageIsTheMainWindowsQuickStartContent) {
  TQMainViewController& controller = load();
  TQQuickStartViewController& quickStart = page(controller);
  // Holds straight after loading, without choosing any page first.
  EXPECT_EQ(controller.mainContentView(), quickStart.view());
}

// Follows one pick through each place that has to agree: the list closes, the controller's choice
// and the entry flags change, the engine switches camera and the name is stored.
TEST_F(QuickStartMainWindowTest, APickSetsTheSelectedCameraAndReachesTheEngine) {
  names_ = {"HD Pro Webcam C920", "Logitech BRIO"};
  TQMainViewController& controller = load();
  window_->resize(TQMainWindow::kDefaultSize);
  window_->show();
  VLPopUpButton& camera = *page(controller).cameraPopupButton;
  // The list follows the main window's cameras, with its choice on the face.
  ASSERT_EQ(camera.popupViewController().datas(), controller.cameras().value());
  ASSERT_NE(controller.selectedCamera(), nullptr);
  EXPECT_EQ(camera.selectedModel(), controller.selectedCamera());

  camera.click();
  ASSERT_TRUE(camera.isPopoverShown());
  const auto& entries = controller.cameras().value();
  // The controller has already made a choice of its own. Taking whichever of the two entries is
  // not chosen makes the pick a real change without relying on which one that was.
  const auto other = entries[0] == controller.selectedCamera() ? entries[1] : entries[0];
  const int otherRow = entries[0] == other ? 0 : 1;
  VLPopupTableCellView* row = quickStartRow(camera, otherRow);
  ASSERT_NE(row, nullptr);
  pressRow(*row);
  EXPECT_FALSE(camera.isPopoverShown());
  EXPECT_EQ(controller.selectedCamera(), other);
  EXPECT_TRUE(other->selected().value());
  // The row took on the chosen look through its entry's flag, although its list is closed by now.
  EXPECT_EQ(row->titleMode(), 2);
  EXPECT_EQ(engine_->curCameraName(), other->title());
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::selectedCamera), QString::fromStdString(other->title()));
  // Exactly one entry may be selected, so the earlier choice must have lost its flag.
  for (const auto& entry : entries) EXPECT_EQ(entry->selected().value(), entry == other) << entry->title();
}

TEST_F(QuickStartMainWindowTest, NewCamerasWhileOpenReopenThroughTheWindowsScheduler) {
  names_ = {"HD Pro Webcam C920"};
  TQMainViewController& controller = load();
  window_->show();
  VLPopUpButton& camera = *page(controller).cameraPopupButton;
  camera.click();
  ASSERT_TRUE(camera.isPopoverShown());
  // Loading and showing the window may have scheduled work of their own; clearing it leaves only
  // what the refresh adds.
  delays_.clear();
  tasks_.clear();
  names_ = {"HD Pro Webcam C920", "Microsoft Kinect"};
  controller.refreshCameras();
  EXPECT_FALSE(camera.isPopoverShown());
  ASSERT_FALSE(delays_.empty());
  // The last delay is the one compared, since the refresh may schedule other work before the
  // reopening.
  EXPECT_EQ(delays_.back(), std::chrono::milliseconds(250));
  auto tasks = std::exchange(tasks_, {});
  for (auto& task : tasks) task();
  EXPECT_TRUE(camera.isPopoverShown());
  EXPECT_EQ(camera.popupViewController().datas().size(), 2u);
  // Two rows of 42, so the list that came back includes the new camera.
  EXPECT_EQ(camera.popover()->height(), 84);
}

TEST_F(QuickStartMainWindowTest, PagePictureWithTheCameraListOpen) {
  names_ = {"HD Pro Webcam C920", "Logitech BRIO", "Microsoft Kinect"};
  TQMainViewController& controller = load();
  window_->resize(TQMainWindow::kDefaultSize);
  window_->show();
  // Lets pending layout work finish before positions are measured.
  QCoreApplication::processEvents();
  TQQuickStartViewController& quickStart = page(controller);
  VLPopUpButton& camera = *quickStart.cameraPopupButton;
  camera.click();
  VLPopupListWindow* list = camera.popover();
  ASSERT_TRUE(list && list->isVisible());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  const int hoveredRow = 2;
  QApplication::sendEvent(quickStartRow(camera, hoveredRow), &enter);

  // The page with the list window drawn where it stands over it.
  QWidget* pageView = quickStart.view();
  // Grabbing the page leaves out the list, which is a window of its own and has to be painted in
  // below.
  QImage composite = pageView->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The list's position is global, so subtracting the page's global corner turns it into page
  // coordinates.
  const QPoint listAt = list->pos() - pageView->mapToGlobal(QPoint(0, 0));
  {
    // The inner block ends the painter before the picture is saved and read.
    QPainter painter(&composite);
    painter.drawImage(listAt, list->grab().toImage());
  }
  const QString path = ui_test::outputDir() + QStringLiteral("/quick-start-camera-list.png");
  ASSERT_TRUE(composite.save(path, "PNG"));
  ui_test::lastPicturePath() = path;

  // The list hangs 10 points below the button, one point in from each side.
  const QRect buttonRect(camera.mapTo(pageView, QPoint(0, 0)), camera.size());
  // QRect's bottom() is the last row inside the button, so one is added to reach its lower edge
  // before the gap of 10. The left edge is one point in because the list is two narrower and
  // centred.
  EXPECT_EQ(listAt, QPoint(buttonRect.left() + 1, buttonRect.bottom() + 1 + 10));
  const auto& entries = controller.cameras().value();
  ASSERT_EQ(entries.size(), 3u);
  const QColor paleFill = VLPopUpFaceColors::black3();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const QPoint rowTop = listAt + QPoint(0, row * 42);
    // Each row's fill beside its title, right of the text.
    EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(composite, rowTop.x() + 200, rowTop.y() + 3), paleFill));
    // The title's darkest ink: blue for the chosen entry, black 100 under the pointer, else black 60.
    const bool chosen = entries[static_cast<std::size_t>(row)]->selected().value();
    // Being chosen is tested before the hover, so if the controller's choice is the hovered row,
    // blue is expected there.
    const QColor ink = chosen ? VLPopUpFaceColors::mainBlue100()
                              : row == hoveredRow ? VLPopUpFaceColors::black100() : VLPopUpFaceColors::black60();
    bool found = false;
    // Searches the title's band, 8 to 33 points down and 16 to 119 across, and both loops stop at
    // the first match.
    for (int y = rowTop.y() + 8; y < rowTop.y() + 34 && !found; ++y)
      for (int x = rowTop.x() + 16; x < rowTop.x() + 120 && !found; ++x)
        found = ui_test::colorNear(ui_test::pixel(composite, x, y), ink, 30);
    // On failure the message gives the path of the saved picture, so the drawing can be looked at.
    EXPECT_TRUE(found) << ui_test::lastPicturePath().toStdString();
  }
  // The face above shows the choice.
  EXPECT_EQ(camera.faceTitle(), vlPopUpShortenedTitle(QString::fromStdString(controller.selectedCamera()->title()),
                                                      camera.width()));
}

}  // namespace quick_start_test
