// The main window over the real camera engine (stand-in extraction library) and a real assistant:
// the virtual device, the camera list's order and choice, what an empty list says, USB arrivals
// and removals, the background handed to the engine, the pages, the fades and the picture of the
// whole window.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "Helpers/Resources.h"
#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Controls/VLTableCellView.h"
#include "UI/MainWindow/TQMainLeftPanelView.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/Preview/TQCameraPreview.h"
#include "UI/QuickStart/TQQuickStartViewController.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/PluginInstaller.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "event_pump.h"
#include "fake_extraction_api.h"
#include "fake_usb_monitor.h"
#include "ui_harness.h"

namespace main_window_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using app_test::FakeBus;
using app_test::FakeExtractionApi;
using app_test::FakeMonitor;
using Key = TQConfig::Key;

using ui_test::pumpFor;
using ui_test::pumpUntil;

std::vector<std::string> titles(const TQMainViewController::CameraList& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c->title());
  return out;
}

class MainWindowTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Past the quick-start page's welcome dialog, which would wait for an answer.
    TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
    api_ = std::make_shared<FakeExtractionApi>();
    engine_ = app_test::makeAppEngine(api_);
    // Cameras attached over USB under these names; the rest pass by being known or depth cameras.
    avc::SetProvider(std::make_shared<app_test::ListProvider>(std::vector<avc::DeviceInfo>{
        {"b1", "FaceTime HD Camera (Built-in)", "/dev/video0", true, 0x05ac, 0x8514},
        {"c1", "Logitech C920 Pro", "/dev/video2", true, 0x046d, 0x082d}}));
  }
  void TearDown() override {
    window_.reset();
    engine_.reset();
    avc::SetProvider(nullptr);
    AppFixture::TearDown();
  }

  TQMainViewController::Environment environment() {
    TQMainViewController::Environment env;
    env.engine = engine_;
    env.cameraNames = [this] { return names_; };
    env.usbMonitors = [this] { return std::make_unique<FakeMonitor>(bus_); };
    env.schedule = [this](std::chrono::milliseconds delay, TQMainViewController::Task task) {
      delays_.push_back(delay);
      tasks_.push_back(std::move(task));
    };
    env.metric = [this](const QString& name, const tessivo::HttpParams& params) {
      // The settings panel's frame-rate choices at load are its own tests' matter.
      if (name == QStringLiteral("Tessivo FPS change")) return;
      const QVariant* camera = params.find(QStringLiteral("camera"));
      metrics_.push_back(name.toStdString() + ": " + (camera ? camera->toString().toStdString() : std::string()));
    };
    return env;
  }

  TQMainViewController& load(TQMainViewController::Environment env) {
    window_ = std::make_unique<TQMainWindow>(std::move(env));
    return window_->controller();
  }
  TQMainViewController& load() { return load(environment()); }

  // Runs the delayed tasks scheduled so far.
  void runScheduled() {
    auto tasks = std::exchange(tasks_, {});
    for (auto& t : tasks) t();
  }
  // The USB watcher's events reach the main thread.
  bool usbEventsArrived(std::size_t scheduled) {
    return pumpUntil([&] { return tasks_.size() >= scheduled; });
  }

  std::shared_ptr<FakeExtractionApi> api_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<TQMainWindow> window_;
  FakeBus bus_;
  std::vector<std::string> names_;
  std::vector<std::chrono::milliseconds> delays_;
  std::vector<TQMainViewController::Task> tasks_;
  std::vector<std::string> metrics_;
};

// The left menu's row models publish every choice: false to the previous row, then true.
TEST(MainLeftPanel, ChoicesGoThroughTheRowRelays) {
  std::unique_ptr<TQMainLeftPanelView> panel = tessivo::loadFromNib<TQMainLeftPanelView>();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->tableView, nullptr);
  ASSERT_EQ(panel->numberOfRows(), 3);
  std::vector<std::string> published;
  tessivo::SubscriptionBag bag;
  for (const auto& model : panel->cells) {
    EXPECT_EQ(panel->heightOfRow(static_cast<int>(&model - panel->cells.data())), 70);
    bag.add(model->selected().subscribe([&published, type = model->itemType()](const bool& on) {
      published.push_back(description(type).toStdString() + (on ? " on" : " off"));
    }));
  }
  // After the set-up: quick start chosen, the table itself without a selection.
  EXPECT_EQ(published, (std::vector<std::string>{"quickStart on", "background off", "about off"}));
  EXPECT_FALSE(panel->tableView->selectionModel()->hasSelection());
  EXPECT_EQ(panel->tableView->rowHeight(0), 70);
  EXPECT_NE(qobject_cast<TQMainLeftTableCellView*>(panel->tableView->cellWidget(2, 0)), nullptr);

  // A click before the owner set the callback: chosen, reported to nobody.
  published.clear();
  EXPECT_FALSE(panel->shouldSelectRow(2));
  EXPECT_EQ(published, (std::vector<std::string>{"quickStart off", "about on"}));

  std::vector<TQItemType> told;
  panel->callback = [&](TQItemType type) { told.push_back(type); };
  published.clear();
  panel->shouldSelectRow(1);
  panel->shouldSelectRow(2);
  // The chosen row again: off and on again, and the owner is told again.
  panel->shouldSelectRow(2);
  EXPECT_EQ(published, (std::vector<std::string>{"about off", "background on", "background off", "about on",
                                                 "about off", "about on"}));
  EXPECT_EQ(told, (std::vector<TQItemType>{TQItemType::background, TQItemType::about, TQItemType::about}));
  EXPECT_EQ(panel->selectedModel, panel->cells[2]);

  // A press on a row's cell reaches the table and chooses the row; the table keeps no selection.
  panel->resize(220, 400);
  panel->show();
  QCoreApplication::processEvents();
  QWidget* cell = panel->tableView->cellWidget(1, 0);
  ASSERT_NE(cell, nullptr);
  const QPointF at(cell->width() / 2.0, cell->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(cell, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(cell, &release);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), TQItemType::background);
  EXPECT_FALSE(panel->tableView->selectionModel()->hasSelection());
}

TEST(MainWindowDevices, HighestNumberedPathIsChosen) {
  struct Case {
    std::vector<std::string> devices;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {{"/tessivo/video2", "", "/tessivo/video10", "/tessivo/video9"}, "/tessivo/video10"},
      // A rest that is no number is skipped; equal numbers keep their order, the later wins.
      {{"/tessivo/videoX", "/tessivo/video3", "/tessivo/video", "/other/video7"}, "/tessivo/video3"},
      {{"/tessivo/video07", "/tessivo/video7", "/tessivo/video6"}, "/tessivo/video7"},
      // Beyond 64 bits still compares by value.
      {{"/tessivo/video184467440737095516160", "/tessivo/video18446744073709551615"},
       "/tessivo/video184467440737095516160"},
      {{"", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TQMainViewController::chooseDevice(c.devices), c.chosen) << c.devices.size();
}

TEST_F(MainWindowTest, LoadCreatesTheDeviceOnceAndHandsOverTheBundleFolder) {
  ASSERT_TRUE(engine_->listDevices().empty());
  TQMainViewController& first = load();
  const auto devices = engine_->listDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(first.currentDevice(), devices.front());
  EXPECT_EQ(engine_->cameraDescription(devices.front()), "Tessivo");
  EXPECT_EQ(engine_->media(), devices.front());
  EXPECT_EQ(engine_->driverPaths(), std::vector<std::string>{tessivo::resourceDir().toStdString()});
  // Both frame-rate settings are reset at every load; then the settings panel chooses the
  // automatic rate, which the reset benchmark class makes 20.
  EXPECT_EQ(TQConfig::sharedOnLocal().storedInt(Key::fpsLevel), 0);
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), 20);
  EXPECT_EQ(engine_->ueFPS(), 20u);
  // A second window takes the device that is there.
  TQMainViewController& second = load();
  EXPECT_EQ(engine_->listDevices(), devices);
  EXPECT_EQ(second.currentDevice(), devices.front());
}

// While no v4l2loopback device labelled "Tessivo" exists, the window says so under the camera
// list with the command that loads one, and the log says so at the start; a device loaded while
// the window is open gets its listener and the notice goes, and comes back when it is unloaded.
TEST_F(MainWindowTest, NoticeWhileOtherProgramsCannotSeeTheCamera) {
  std::ostringstream logged;
  tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  struct LogReset {
    ~LogReset() { tessivo::applog::setDestinations({}); }
  } logReset;
  const fs::path sysfs = root_ / "sys", units = root_ / "config/systemd/user";
  fs::create_directories(sysfs / "class/video4linux");
  std::mutex mu;
  std::vector<std::vector<std::string>> commands;
  auto env = environment();
  env.matchLoopbackListeners = [&](bool starting) {
    Zorvid::InstallLayout l = Zorvid::InstallLayout::forCurrentUser();
    l.sysfsRoot = sysfs;
    l.userServiceManager = true;
    Zorvid::PluginInstaller installer(l, [&](const std::vector<std::string>& argv) {
      std::lock_guard lk(mu);
      commands.push_back(argv);
      return std::find(argv.begin(), argv.end(), "is-active") != argv.end() ? 3 : 0;
    });
    if (starting) installer.refreshInstallation();
    else installer.installLoopbackListeners();
    return installer.loopbackDevices();
  };
  const auto ran = [&](const std::string& what, const std::string& unit) {
    std::lock_guard lk(mu);
    return std::any_of(commands.begin(), commands.end(), [&](const auto& argv) {
      return std::find(argv.begin(), argv.end(), what) != argv.end() && argv.back() == unit;
    });
  };
  const std::string unit = "tessivo-loopback@video10.service";
  const std::string command = Zorvid::PluginInstaller::kLoadLoopbackCommand;

  TQMainViewController& controller = load(std::move(env));
  QLabel* notice = window_->findChild<QLabel*>(QStringLiteral("loopbackNoticeLabel"));
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return controller.loopbackMissing().value(); }));
  EXPECT_FALSE(notice->isHidden());
  EXPECT_NE(notice->text().toStdString().find("Other programs cannot see the camera"), std::string::npos);
  EXPECT_NE(notice->text().toStdString().find(command), std::string::npos) << notice->text().toStdString();
  EXPECT_NE(logged.str().find("No v4l2loopback device labelled \"Tessivo\": other programs cannot see the camera. "
                              "Load one with: " + command),
            std::string::npos)
      << logged.str();

  // The module is loaded while the window is open.
  fs::create_directories(sysfs / "class/video4linux/video10");
  std::ofstream(sysfs / "class/video4linux/video10/name") << "Tessivo\n";
  std::ofstream(sysfs / "class/video4linux/video10/max_openers") << "10\n";
  bus_.push({app_test::videoAdded("video10")});
  ASSERT_TRUE(pumpUntil([&] { return !controller.loopbackMissing().value(); }));
  EXPECT_TRUE(notice->isHidden());
  EXPECT_TRUE(ran("enable", unit));
  EXPECT_NE(logged.str().find("Other programs see the camera on /dev/video10"), std::string::npos);

  // Unloaded again: the listener stops and the notice is back.
  fs::create_directories(units / "default.target.wants");
  fs::create_symlink(units / "tessivo-loopback@.service", units / "default.target.wants" / unit);
  fs::remove_all(sysfs / "class/video4linux/video10");
  bus_.push({app_test::videoRemoved("video10")});
  ASSERT_TRUE(pumpUntil([&] { return controller.loopbackMissing().value(); }));
  EXPECT_FALSE(notice->isHidden());
  EXPECT_TRUE(ran("disable", unit));
  window_.reset();  // its watcher's handler holds this test's locals
}

TEST_F(MainWindowTest, CameraOrderAndChoice) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<QString> stored;
    std::vector<std::string> list;
    std::string chosen;  // empty: none
  };
  const std::string builtIn = "FaceTime HD Camera (Built-in)", c920 = "HD Pro Webcam C920", brio = "Logitech BRIO",
                    rs415 = "Intel RealSense 415";
  const std::vector<Case> cases = {
      {"built-in first", {builtIn, c920}, std::nullopt, {c920, builtIn}, c920},
      {"built-in never moves forward", {c920, builtIn}, std::nullopt, {c920, builtIn}, c920},
      {"depth camera moves to the front", {brio, rs415}, std::nullopt, {rs415, brio}, rs415},
      {"greater name passes a depth camera", {rs415, brio}, std::nullopt, {brio, rs415}, rs415},
      {"stored name beats a depth camera", {rs415, brio}, QString::fromStdString(brio), {brio, rs415}, brio},
      {"unlisted stored name: first depth camera", {rs415, brio}, QStringLiteral("Gone Cam"), {brio, rs415}, rs415},
      {"unlisted stored name: first entry", {builtIn, c920}, QStringLiteral("Gone Cam"), {c920, builtIn}, c920},
      {"names the library offers but nobody knows", {"Some Capture Card", c920}, std::nullopt, {c920}, c920},
      {"empty list", {}, std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQConfig::sharedOnLocal().store(c.stored, Key::selectedCamera);
    names_ = c.names;
    metrics_.clear();
    window_.reset();
    engine_ = app_test::makeAppEngine(api_);
    TQMainViewController& controller = load();
    EXPECT_EQ(titles(controller.cameras().value()), c.list);
    if (c.chosen.empty()) {
      // Nothing chosen: no metric, no settings write, no engine call.
      EXPECT_EQ(controller.selectedCamera(), nullptr);
      EXPECT_TRUE(metrics_.empty());
      EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::selectedCamera), c.stored);
      EXPECT_EQ(engine_->curCameraName(), "");
      continue;
    }
    ASSERT_NE(controller.selectedCamera(), nullptr);
    EXPECT_EQ(controller.selectedCamera()->title(), c.chosen);
    EXPECT_EQ(metrics_, std::vector<std::string>{"Tessivo Camera Selection: " + c.chosen});
    EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::selectedCamera), QString::fromStdString(c.chosen));
    // Nobody listens, so the engine keeps the name for the next listener.
    EXPECT_EQ(engine_->curCameraName(), c.chosen);
    for (const auto& entry : controller.cameras().value())
      EXPECT_EQ(entry->selected().value(), entry == controller.selectedCamera()) << entry->title();
  }
}

TEST_F(MainWindowTest, StoredSelectionOfAnotherKindReadsAsNone) {
  TQConfig::sharedOnLocal().storeInt(7, QStringLiteral("selectedCamera"));
  names_ = {"Logitech BRIO", "Intel RealSense 415"};
  TQMainViewController& controller = load();
  ASSERT_NE(controller.selectedCamera(), nullptr);
  EXPECT_EQ(controller.selectedCamera()->title(), "Intel RealSense 415");
}

TEST_F(MainWindowTest, RefreshPublishesTheListBeforeAndAfterTheChoice) {
  names_ = {"HD Pro Webcam C920"};
  TQMainViewController& controller = load();
  std::vector<std::string> seen;
  tessivo::SubscriptionBag bag;
  bag.add(controller.cameras().subscribe([&](const TQMainViewController::CameraList& list) {
    const auto chosen = controller.selectedCamera();
    seen.push_back(std::to_string(list.size()) + (chosen ? " " + chosen->title() : std::string(" none")));
  }));
  // New names join the list; the choice stays.
  names_ = {"HD Pro Webcam C920", "Microsoft Kinect", "HD Pro Webcam C920"};
  controller.refreshCameras();
  EXPECT_EQ(titles(controller.cameras().value()),
            (std::vector<std::string>{"Microsoft Kinect", "HD Pro Webcam C920", "HD Pro Webcam C920"}));
  // Nothing new: the same entries, published twice.
  controller.refreshCameras();
  EXPECT_EQ(seen, (std::vector<std::string>{"1 HD Pro Webcam C920", "3 HD Pro Webcam C920", "3 HD Pro Webcam C920",
                                            "3 HD Pro Webcam C920", "3 HD Pro Webcam C920"}));
  // The already chosen entry again: metric, store and engine call repeat.
  metrics_.clear();
  controller.setSelectedCamera(controller.selectedCamera());
  EXPECT_EQ(metrics_, std::vector<std::string>{"Tessivo Camera Selection: HD Pro Webcam C920"});
}

// Pixels of `picture` that are neither the preview's white nor near it: drawn text.
int inkIn(const QImage& picture) {
  int ink = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qGray(picture.pixel(x, y)) < 160) ++ink;
  return ink;
}

// No camera listed: the picker's face, its list and the preview say so, and where video devices
// are there that the user may not open, that the "video" group is missing. A camera that comes
// takes the notices away.
TEST_F(MainWindowTest, NoCameraIsSaidByThePickerItsListAndThePreview) {
  const struct {
    const char* name;
    bool refused;
    const char* key;
  } cases[] = {{"no video device", false, "no_camera_found"}, {"devices the user may not open", true, "no_camera_access"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    names_.clear();
    TQMainViewController::Environment env = environment();
    env.videoDevicesRefused = [&c] { return c.refused; };
    TQMainViewController& controller = load(std::move(env));
    window_->show();
    QCoreApplication::processEvents();
    const QString notice = tessivo::localized(QLatin1String(c.key));
    ASSERT_FALSE(notice.isEmpty());
    EXPECT_EQ(controller.noCameraNotice().value(), notice);
    EXPECT_EQ(notice.contains(QStringLiteral("\"video\" group")), c.refused) << notice.toStdString();

    auto* page = qobject_cast<TQQuickStartViewController*>(controller.content(TQItemType::quickStart));
    ASSERT_TRUE(page && page->cameraPopupButton);
    VLPopUpButton& picker = *page->cameraPopupButton;
    EXPECT_EQ(picker.faceTitle(), tessivo::localized(QStringLiteral("no_camera")));
    // The list opens with the notice in place of a blank row, tall enough for all of it.
    picker.click();
    ASSERT_TRUE(picker.isPopoverShown());
    QLabel* text = picker.popupViewController().emptyLabel();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), notice);
    EXPECT_GE(picker.popover()->height(), text->heightForWidth(text->width()));
    const QImage list = picker.popover()->grab().toImage();
    EXPECT_GT(inkIn(list), 50);
    // On an opaque pale fill: where no compositor blends a window with what lies under it, a
    // translucent one would show black.
    const QRgb fill = list.pixel(list.width() / 2, 4);
    EXPECT_EQ(qAlpha(fill), 255);
    EXPECT_GT(qGray(fill), 200);
    VLPopupListWindow::closeAll();

    auto* panel = qobject_cast<TQMainRightPanelView*>(controller.rightPanelView());
    ASSERT_TRUE(panel && panel->previewView);
    EXPECT_EQ(panel->previewView->notice(), notice);
    EXPECT_GT(inkIn(panel->previewView->grab().toImage()), 50);

    // A camera arrives: the picker shows it, its list its row, and the preview its pictures again.
    names_ = {"HD Pro Webcam C920"};
    controller.refreshCameras();
    EXPECT_TRUE(controller.noCameraNotice().value().isEmpty());
    EXPECT_EQ(picker.faceTitle(), QStringLiteral("HD Pro Webcam C920"));
    EXPECT_FALSE(text->isVisibleTo(picker.popupViewController().view()));
    EXPECT_TRUE(panel->previewView->notice().isEmpty());
    window_.reset();
  }
}

// A program starting to listen: its notice, as the assistant sends it to this process.
void announceListener(const std::string& device, const std::string& app) {
  xpc::NotificationCenter::defaultCenter().post(
      "kListenerAdd", std::vector<std::string>{device, "com.velmorainc.cmio.Zorvid.Client_" + app + "_9"});
}

TEST_F(MainWindowTest, ChosenCameraUnpluggedStopsThenLeavesAfterTheEngineStopped) {
  names_ = {"HD Pro Webcam C920", "PrimeSense Carmine"};
  TQMainViewController& controller = load();
  // A listener: the engine extracts the chosen camera.
  ASSERT_TRUE(camClient("Zoom", controller.currentDevice()).waitFor("listening " + controller.currentDevice() + " 1", 10s));
  ASSERT_TRUE(pumpUntil([&] { return engine_->isPlaying(); }));
  EXPECT_EQ(engine_->curCameraName(), "PrimeSense Carmine");
  // The devices present at the start: one refresh, two seconds later.
  ASSERT_TRUE(usbEventsArrived(1));
  EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>{2000ms});
  runScheduled();
  const auto primeSense = controller.selectedCamera();
  ASSERT_NE(primeSense, nullptr);
  ASSERT_EQ(primeSense->title(), "PrimeSense Carmine");

  metrics_.clear();
  controller.removedCamera("PrimeSense Device");
  // Stopping: nothing chosen at once, but the entry stays until the engine has stopped.
  EXPECT_EQ(controller.selectedCamera(), nullptr);
  EXPECT_FALSE(primeSense->selected().value());
  engine_->waitForPostedWork();
  EXPECT_FALSE(engine_->isPlaying());
  // A program that starts listening now does not open the camera that is gone.
  announceListener(controller.currentDevice(), "Meet");
  engine_->waitForPostedWork();
  EXPECT_FALSE(engine_->isPlaying());
  EXPECT_EQ(titles(controller.cameras().value()), (std::vector<std::string>{"PrimeSense Carmine", "HD Pro Webcam C920"}));
  EXPECT_TRUE(tasks_.empty());
  // The engine's completion reaches the main thread: the entry leaves, a refresh is scheduled.
  ASSERT_TRUE(pumpUntil([&] { return controller.cameras().value().size() == 1; }));
  EXPECT_EQ(titles(controller.cameras().value()), std::vector<std::string>{"HD Pro Webcam C920"});
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(delays_.back(), 2000ms);
  EXPECT_TRUE(metrics_.empty());
  names_ = {"HD Pro Webcam C920"};
  runScheduled();
  ASSERT_NE(controller.selectedCamera(), nullptr);
  EXPECT_EQ(controller.selectedCamera()->title(), "HD Pro Webcam C920");
  EXPECT_EQ(metrics_, std::vector<std::string>{"Tessivo Camera Selection: HD Pro Webcam C920"});
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(Key::selectedCamera), QStringLiteral("HD Pro Webcam C920"));
}

TEST_F(MainWindowTest, TheOnlyCameraPluggedBackInIsExtractedAgain) {
  names_ = {"PrimeSense Carmine"};
  TQMainViewController& controller = load();
  ASSERT_TRUE(camClient("Zoom", controller.currentDevice()).waitFor("listening " + controller.currentDevice() + " 1", 10s));
  ASSERT_TRUE(pumpUntil([&] { return engine_->isPlaying(); }));
  ASSERT_TRUE(usbEventsArrived(1));
  runScheduled();
  ASSERT_NE(controller.selectedCamera(), nullptr);

  controller.removedCamera("PrimeSense Device");
  ASSERT_TRUE(pumpUntil([&] { return controller.cameras().value().empty(); }));
  EXPECT_FALSE(engine_->isPlaying());
  names_ = {};
  runScheduled();
  EXPECT_EQ(controller.selectedCamera(), nullptr);

  // Plugged back in while the program still listens: the next refresh chooses it and it opens.
  names_ = {"PrimeSense Carmine"};
  controller.refreshCameras();
  ASSERT_NE(controller.selectedCamera(), nullptr);
  EXPECT_EQ(controller.selectedCamera()->title(), "PrimeSense Carmine");
  ASSERT_TRUE(pumpUntil([&] { return engine_->isPlaying(); }));
  EXPECT_EQ(engine_->curCameraName(), "PrimeSense Carmine");
}

TEST_F(MainWindowTest, UsbRemovalsFromTheWatcherThread) {
  names_ = {"HD Pro Webcam C920", "Logitech C920 Pro", "Logitech BRIO"};
  TQConfig::sharedOnLocal().store(QStringLiteral("HD Pro Webcam C920"), Key::selectedCamera);
  TQMainViewController& controller = load();
  ASSERT_TRUE(usbEventsArrived(1));
  const auto listed = titles(controller.cameras().value());
  ASSERT_EQ(listed, (std::vector<std::string>{"Logitech C920 Pro", "Logitech BRIO", "HD Pro Webcam C920"}));

  // A keyboard leaves: the list stays as it is (published again) and a refresh follows.
  int publications = 0;
  tessivo::SubscriptionBag bag;
  bag.add(controller.cameras().subscribe([&](const TQMainViewController::CameraList&) { ++publications; }));
  bus_.push({app_test::usbRemoved("/sys/k", "USB Keyboard")});
  ASSERT_TRUE(usbEventsArrived(2));
  EXPECT_EQ(publications, 2);
  EXPECT_EQ(titles(controller.cameras().value()), listed);
  EXPECT_EQ(controller.selectedCamera()->title(), "HD Pro Webcam C920");

  // A device without a name matches every title: ignored, nothing scheduled.
  bus_.push({app_test::usbRemoved("/sys/n", "")});
  bus_.push({app_test::usbAdded("/sys/m", "Mouse")});
  ASSERT_TRUE(usbEventsArrived(3));
  EXPECT_EQ(publications, 2);
  EXPECT_EQ(controller.selectedCamera()->title(), "HD Pro Webcam C920");

  // Part of the chosen title: it counts as the chosen camera, and every title holding it leaves.
  bus_.push({app_test::usbRemoved("/sys/c", "C920")});
  ASSERT_TRUE(pumpUntil([&] { return controller.cameras().value().size() == 1; }));
  EXPECT_EQ(controller.selectedCamera(), nullptr);
  EXPECT_EQ(titles(controller.cameras().value()), std::vector<std::string>{"Logitech BRIO"});
}

TEST_F(MainWindowTest, ApplyBackgroundSendsBlurPathAndModeInOrder) {
  const std::string picture = (root_ / "beach.png").string();
  std::ofstream(picture) << "png";
  std::optional<std::string> storedPicture;
  auto env = environment();
  env.storedBackgroundImage = [&] { return storedPicture; };
  TQMainViewController& controller = load(std::move(env));
  struct Case {
    const char* what;
    std::optional<double> blur;
    std::optional<qint64> mode;
    std::optional<std::string> given;
    std::optional<std::string> stored;
    int32_t engineMode;
    bool newEffect;
    bool image;
    int32_t kernel;  // of a blur effect
  };
  const std::vector<Case> cases = {
      {"nothing stored: blur 10, no path, mode 0", {}, {}, {}, {}, 0, true, false, 15},
      {"stored blur 2.5", 2.5, 0, {}, {}, 0, true, false, 7},
      {"engine level taken over from a call without a background", 30, 0, {}, {}, 0, true, false, 35},
      // A given background sends no blur: the engine keeps 30 although 2.5 is stored now.
      {"given background keeps the engine's level", 2.5, 0, "/no/such.png", {}, 0, true, false, 35},
      {"picture mode with the given picture", 2.5, 1, picture, {}, 1, true, true, 0},
      {"picture mode with a missing picture blurs", 2.5, 1, "/no/such.png", {}, 1, true, false, 35},
      {"picture mode with the stored background's picture", 4, 1, {}, picture, 1, true, true, 0},
      {"mode 2 passed on: blur", 4, 2, {}, {}, 2, true, false, 9},
      {"mode -1 passed on: the effect stays", 4, -1, {}, {}, -1, false, false, 0},
      {"mode beyond 32 bits: blur", 4, qint64(1) << 40, {}, {}, INT32_MAX, true, false, 9},
  };
  TQConfig& local = TQConfig::sharedOnLocal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.blur) local.storeDouble(*c.blur, Key::blurLevel);
    if (c.mode) local.storeInt(*c.mode, Key::backgroundMode);
    storedPicture = c.stored;
    const std::size_t before = api_->effects().size();
    controller.applyBackground(c.given);
    EXPECT_EQ(engine_->bgMode(), c.engineMode);
    ASSERT_EQ(api_->effects().size(), before + (c.newEffect ? 1 : 0));
    if (!c.newEffect) continue;
    const auto& effect = api_->effects().back();
    EXPECT_EQ(effect.image, c.image);
    if (c.image) EXPECT_EQ(effect.path, picture);
    else EXPECT_EQ(effect.kernel, c.kernel);
  }
}

TEST_F(MainWindowTest, OpenFailuresShowOneRetryAlertAndRetryOpensAgain) {
  names_ = {"HD Pro Webcam C920"};
  // Both attempts of the first open and of a second one fail; the open after that succeeds.
  // The settings panel's preview listens from the load on, so the first open may come with it.
  api_->createFailures = 4;
  TQMainViewController& controller = load();
  int maxDepth = 0;
  bool secondFailureCaused = false, retried = false;
  QWidget* firstPanel = nullptr;
  QElapsedTimer sinceSecond;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    maxDepth = std::max(maxDepth, tessivo::modalSessionDepth());
    if (tessivo::modalSessionDepth() > 1) tessivo::abortModal();  // a stacked alert: fail, not hang
    QWidget* panel = tessivo::modalWindow();
    if (!panel || retried) return;
    if (!firstPanel) firstPanel = panel;
    EXPECT_EQ(panel, firstPanel);
    EXPECT_NE(controller.retryPanel(), nullptr);
    if (!secondFailureCaused) {
      // A failure while the alert is up: its callback reaches the main thread and shows nothing.
      secondFailureCaused = true;
      engine_->retryOpenCamera();
      sinceSecond.start();
      return;
    }
    if (api_->creates < 4 || sinceSecond.elapsed() < 300) return;
    auto* retry = panel->findChild<QPushButton*>(QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr);
    retried = true;
    retry->click();
  });
  watch.start();
  // A listener makes the engine open the chosen camera: the first failure shows the alert.
  // Another program listening changes nothing of that.
  camClient("Zoom", controller.currentDevice());
  ASSERT_TRUE(pumpUntil([&] { return retried && tessivo::modalSessionDepth() == 0; }, 20s));
  watch.stop();
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(controller.retryPanel(), nullptr);
  // The retry opened once more, and extraction runs.
  ASSERT_TRUE(pumpUntil([&] { return engine_->isPlaying(); }));
  EXPECT_EQ(api_->creates, 5);
  EXPECT_EQ(engine_->curCameraName(), "HD Pro Webcam C920");
}

TEST_F(MainWindowTest, PreviewHooksAtLoadAppearanceAndMinimise) {
  std::optional<bool> session;  // none: no preview session
  int starts = 0, stops = 0, automatic = 0;
  std::vector<bool> quits;
  auto env = environment();
  env.setupCameraPreview = [&] {
    session = false;
    return true;
  };
  env.previewRunning = [&] { return session; };
  env.startPreview = [&] {
    ++starts;
    session = true;
  };
  env.stopPreview = [&] {
    ++stops;
    session = false;
  };
  env.chooseAutomaticFrameRate = [&] { ++automatic; };
  env.quit = [&](bool confirmed) { quits.push_back(confirmed); };
  TQConfig::sharedOnLocal().storeDouble(3, Key::blurLevel);
  TQMainViewController& controller = load(std::move(env));
  // The virtual camera was found: the stored background reached the engine and the preview runs.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(automatic, 1);
  EXPECT_EQ(engine_->bgMode(), 0);
  ASSERT_FALSE(api_->effects().empty());
  EXPECT_EQ(api_->effects().back().kernel, 8);
  controller.startPreviewIfNeeded();  // already running
  EXPECT_EQ(starts, 1);

  // The title bar's buttons: minimise stops the preview, close takes the quit path unconfirmed.
  TQTitleBarView* titleBar = controller.titleBarView();
  ASSERT_NE(titleBar, nullptr);
  window_->show();
  QCoreApplication::processEvents();
  titleBar->minimizeButton()->click();
  EXPECT_EQ(stops, 1);
  controller.startPreviewIfNeeded();
  EXPECT_EQ(starts, 2);
  titleBar->closeButton()->click();
  EXPECT_EQ(quits, std::vector<bool>{false});

  // Dragging the bar moves the window: the grabbed point stays under the pointer.
  window_->showNormal();
  window_->move(0, 0);
  QCoreApplication::processEvents();
  const QPointF grab(300, 20);
  QMouseEvent press(QEvent::MouseButtonPress, grab, titleBar->mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(titleBar, &press);
  const QPointF to = titleBar->mapToGlobal(grab) + QPointF(40, 30);
  QMouseEvent drag(QEvent::MouseMove, grab + QPointF(40, 30), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(titleBar, &drag);
  EXPECT_EQ(titleBar->locationInWindow(), QPoint(300, 20));
  EXPECT_EQ(window_->pos(), QPoint(40, 30));
  session.reset();  // no session: nothing to start
  controller.startPreviewIfNeeded();
  EXPECT_EQ(starts, 2);
}

TEST_F(MainWindowTest, PagesFollowTheMenu) {
  TQMainViewController& controller = load();
  // Right after the load: the quick-start page.
  ASSERT_NE(controller.content(TQItemType::quickStart), nullptr);
  EXPECT_EQ(controller.mainContentView(), controller.content(TQItemType::quickStart)->view());
  ASSERT_NE(controller.leftPanelView(), nullptr);
  ASSERT_TRUE(controller.leftPanelView()->callback);
  controller.leftPanelView()->shouldSelectRow(1);
  EXPECT_EQ(controller.mainContentView(), controller.content(TQItemType::background)->view());
  controller.leftPanelView()->shouldSelectRow(2);
  EXPECT_EQ(controller.mainContentView(), controller.content(TQItemType::about)->view());
  // Kinds without a page change nothing.
  controller.showContent(TQItemType::redevur);
  controller.showContent(TQItemType::mainHeader);
  EXPECT_EQ(controller.mainContentView(), controller.content(TQItemType::about)->view());
  controller.leftPanelView()->shouldSelectRow(0);
  EXPECT_EQ(controller.mainContentView(), controller.content(TQItemType::quickStart)->view());
}

TEST_F(MainWindowTest, HideThenShowFades) {
  TQMainViewController& controller = load();
  window_->show();
  int hidden = 0, shown = 0;
  controller.setWindowVisible(false, [&] { ++hidden; });
  ASSERT_TRUE(pumpUntil([&] { return hidden > 0; }));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->windowOpacity(), 0.0);
  controller.setWindowVisible(true, [&] { ++shown; });
  // Visible at once, fading in.
  EXPECT_TRUE(window_->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return shown > 0; }));
  EXPECT_EQ(window_->windowOpacity(), 1.0);
  pumpFor(100ms);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(shown, 1);

  // A show that cuts a hide short: both completions run once and the window stays visible.
  int first = 0, second = 0;
  controller.setWindowVisible(false, [&] { ++first; });
  controller.setWindowVisible(true, [&] { ++second; });
  EXPECT_EQ(first, 1);
  ASSERT_TRUE(pumpUntil([&] { return second > 0; }));
  pumpFor(100ms);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(window_->isVisible());

  // A view in no window: nothing happens, not even the completion.
  TQMainViewController loose(environment());
  loose.view();
  int never = 0;
  loose.setWindowVisible(false, [&] { ++never; });
  pumpFor(50ms);
  EXPECT_EQ(never, 0);
}

TEST_F(MainWindowTest, WindowPicture) {
  names_ = {"HD Pro Webcam C920"};
  TQMainViewController& controller = load();
  window_->resize(TQMainWindow::kDefaultSize);
  window_->show();
  QCoreApplication::processEvents();
  const QImage picture = ui_test::grabToPng(*window_, QStringLiteral("main-window"));
  ASSERT_EQ(picture.size(), QSize(1280, 800));
  // The rows start below the title bar.
  const int top = controller.leftPanelContainerView()->mapTo(window_.get(), QPoint()).y();
  EXPECT_EQ(top, controller.titleBarView()->height());
  const QColor black3 = VLStyleManager::shared().color(VLColorStyleEnum::black3).value_or(QColor());
  const QColor white = Qt::white;
  // The menu panel below its rows: its own colour over its container's, over the white window.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 100, 760), ui_test::blend(ui_test::blend(white, black3), black3)));
  // The chosen row (quick start) is white beside its title; the others keep the tile's pale fill.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 200, top + 35), white));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 200, top + 70 + 35), QColor::fromRgbF(0.949f, 0.965f, 0.973f)));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 200, top + 140 + 35), QColor::fromRgbF(0.949f, 0.965f, 0.973f)));
  // The title bar's own colour ("Black / 60" over the white window) beside its logo.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 700, top / 2),
                                 ui_test::blend(white, VLStyleManager::shared().color(VLColorStyleEnum::black60).value_or(QColor()))));
  // The settings panel's place on the right and the page between.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 1100, 400), white));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 300, 700), white));
}

}  // namespace main_window_test
