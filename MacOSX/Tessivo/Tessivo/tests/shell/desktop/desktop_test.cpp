// The desktop application on a real X server (Xvfb) with a window manager (openbox): a pop-up
// list opens under its button and closes on a press outside it, a dialog closed through the window
// manager gives its close answer, and the application program's main window maps, moves by its
// title bar and, with no system tray, quits when the window manager closes it; a second start
// brings its minimised window back; Ctrl+Q quits. Then the program end to end: the bundled
// recording offered as its camera, chosen in the window, previewed with the person as recorded and
// the background blurred, and the program quit through the window; the import file chooser shows
// over the main window.
#include <signal.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "UI/Backgrounds/TQBackgroundsViewController.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Controls/VLPopupButtonViewController.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Preview/TQCameraPreview.h"
#include "VirtualCamera/VLMediaDeviceModel.h"
#include "desktop_harness.h"
#include "program_env.h"
#include "program_processes.h"
#include "utils/hdf5_if.h"
#include "utils/het_mem.h"
#include "picture_measures.h"
#include "vmo_seg.h"

namespace desktop_test {
namespace {

// A shown window once the window manager has placed it and Qt knows where.
bool placed(QWidget& window) {
  return window.isVisible() && gSession->viewable(window.winId()) &&
         gSession->geometry(window.winId()).topLeft() == window.mapToGlobal(QPoint(0, 0));
}

// Placed, managed and given the focus by the window manager, and Qt has taken that in: pointer
// presses now reach it (not the window manager's own handling of a window it is still mapping).
bool readyForInput(QWidget& window) {
  if (!placed(window)) return false;
  const auto managed = gSession->clientWindows();
  return std::find(managed.begin(), managed.end(), window.winId()) != managed.end() &&
         gSession->hasFocus(window.winId()) && window.isActiveWindow();
}

}  // namespace

TEST(RealDisplay, APopUpListOpensUnderItsButtonAndClosesOnAPressOutsideIt) {
  REQUIRE_REAL_DISPLAY();
  QWidget window;
  window.resize(400, 300);
  auto* button = new VLPopUpButton(&window);
  button->setGeometry(40, 40, 90, 31);
  button->setModels({std::make_shared<VLMediaDeviceModel>("Front", true, std::nullopt),
                     std::make_shared<VLMediaDeviceModel>("Back", false, std::nullopt)});
  window.show();
  // Every wait below is for an answer of the window manager or the server, never a fixed time;
  // the limits only end a run that went wrong.
  ASSERT_TRUE(waitFor([&] { return readyForInput(window); }, 60000))
      << "the window was not mapped and focused (viewable " << gSession->viewable(window.winId()) << ", focus "
      << gSession->hasFocus(window.winId()) << ", active " << window.isActiveWindow() << ")";

  gSession->click(button->mapToGlobal(button->rect().center()));
  ASSERT_TRUE(waitFor([&] { return button->isPopoverShown() && gSession->viewable(button->popover()->winId()); }, 60000))
      << "the list did not open";
  // Where the screen has it: centred under the button, 10 points below its lower edge.
  const QRect list = gSession->geometry(button->popover()->winId());
  const QPoint bottomMiddle = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
  EXPECT_EQ(list.top(), bottomMiddle.y() + 10);
  EXPECT_NEAR(list.center().x(), bottomMiddle.x(), 1);

  // A press elsewhere in the window closes it and picks nothing.
  gSession->click(window.mapToGlobal(QPoint(350, 260)));
  EXPECT_TRUE(waitFor([&] { return !button->isPopoverShown(); }, 60000)) << "the list stayed open";
  EXPECT_EQ(button->selectedModel()->title(), "Front");
  VLPopupListWindow::closeAll();
}

TEST(RealDisplay, ADialogClosedThroughTheWindowManagerGivesItsCloseAnswer) {
  REQUIRE_REAL_DISPLAY();
  std::vector<std::string> answers;
  bool asked = false;
  // Once the dialog is on the screen and managed, the window manager is asked to close it.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = tessivo::modalWindow();
    if (!dialog || asked || !gSession->viewable(dialog->winId())) return;
    const auto managed = gSession->clientWindows();
    if (std::find(managed.begin(), managed.end(), dialog->winId()) == managed.end()) return;
    asked = true;
    gSession->closeThroughWindowManager(dialog->winId());
  });
  poll.start();
  // Never a hang: the session ends after a generous bound whatever happened.
  QTimer::singleShot(60000, [] {
    if (tessivo::modalSessionDepth() > 0) tessivo::abortModal();
  });
  using Style = TQAlertDialog::ButtonStyle;
  TQAlertDialog::show(nullptr, std::nullopt, QStringLiteral("exit_application_alert"),
                      std::make_shared<Style>(TQAlertDialog::ButtonType::green, QStringLiteral("quit_anyways"),
                                              [&] { answers.push_back("quit_anyways"); }),
                      std::make_shared<Style>(TQAlertDialog::ButtonType::black, QStringLiteral("cancel"),
                                              [&] { answers.push_back("cancel"); }));
  poll.stop();
  EXPECT_TRUE(asked);
  EXPECT_EQ(answers, std::vector<std::string>{"cancel"});
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

// The application program on this display, for a local user (the shipped deployment names no
// account service) on a desktop without a system tray.
class RealDisplayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    env_ = privateProgramEnvironment(home_.path());
    env_.insert("QT_QPA_PLATFORM", "xcb");
    env_.insert("DISPLAY", QString::fromStdString(gSession ? gSession->name() : std::string()));
    env_.remove("TESSIVO_DEPLOYMENT_FILE");
    // Past the quick-start page's welcome question.
    QDir().mkpath(home_.path() + "/.config/Tessivo");
    QFile settings(home_.path() + "/.config/Tessivo/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"letStart": {"kind": "bool", "value": true}})");
  }
  void TearDown() override {
    if (program_ && program_->state() != QProcess::NotRunning) {
      program_->kill();
      program_->waitForFinished(10000);
    }
    // Whatever the program started goes with the test, also when it failed: the assistant stays
    // for later programs by design, and is ended here.
    program_test::stopProcessesOf(home_.path().toStdString());
  }
  // The program's own processes still running (its engine runs inside it).
  int programsLeft() const {
    int left = 0;
    for (const auto& p : program_test::processesOf(home_.path().toStdString()))
      if (p.executable == "Tessivo") ++left;
    return left;
  }
  QProcess& start(const QStringList& arguments = {}) {
    program_ = std::make_unique<QProcess>();
    program_->setProcessEnvironment(env_);
    program_->setProcessChannelMode(QProcess::MergedChannels);
    program_->start(programUnderTestPath(), arguments);
    EXPECT_TRUE(program_->waitForStarted(10000));
    return *program_;
  }
  // The program's main window once mapped (its size tells it from its dialogs); 0 until then.
  XWindow mainWindow() const {
    const auto pid = static_cast<pid_t>(program_->processId());
    for (XWindow w : gSession->clientWindows()) {
      if (gSession->windowPid(w) == pid && gSession->viewable(w) && gSession->geometry(w).size() == QSize(1280, 800))
        return w;
    }
    return 0;
  }
  QString output() { return QString::fromUtf8(program_->readAll()); }
  // A viewable window of the program's other than `except` (its dialogs); 0 while there is none.
  XWindow otherWindow(XWindow except) const {
    const auto pid = static_cast<pid_t>(program_->processId());
    for (XWindow w : gSession->clientWindows())
      if (w != except && gSession->windowPid(w) == pid && gSession->viewable(w)) return w;
    return 0;
  }
  // Ends the program through its main window, as the tests' last step.
  void quitThroughTheWindow(QProcess& app, XWindow window) {
    gSession->closeThroughWindowManager(window);
    ASSERT_TRUE(app.waitForFinished(120000)) << "the program did not quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
  }

  QTemporaryDir home_;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> program_;
};

TEST_F(RealDisplayProgram, TheMainWindowMapsMovesByItsTitleBarAndClosingItQuits) {
  REQUIRE_REAL_DISPLAY();
  QProcess& app = start();
  XWindow window = 0;
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()) != 0; }, 120000))
      << "no main window: " << output().toStdString();

  // Dragged by its title bar, it follows the pointer.
  const QRect before = gSession->geometry(window);
  const QPoint grip = before.topLeft() + QPoint(before.width() / 2, 20);
  gSession->drag(grip, grip + QPoint(-120, 60));
  EXPECT_TRUE(waitFor([&] { return gSession->geometry(window).topLeft() == before.topLeft() + QPoint(-120, 60); }, 20000))
      << "moved from (" << before.x() << ", " << before.y() << ") to (" << gSession->geometry(window).x() << ", "
      << gSession->geometry(window).y() << ")";

  // No tray here: the window manager's close is the quit request, and nobody else uses the camera.
  gSession->closeThroughWindowManager(window);
  ASSERT_TRUE(app.waitForFinished(120000)) << "the program did not quit";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
  EXPECT_EQ(programsLeft(), 0);
}

// A second start while the window is minimised brings it back: shown, no longer minimised, and
// given the focus by the window manager; the second start says another copy runs and ends.
TEST_F(RealDisplayProgram, ASecondStartBringsTheMinimisedWindowBack) {
  REQUIRE_REAL_DISPLAY();
  QProcess& first = start();
  XWindow window = 0;
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()) != 0; }, 120000)) << "no main window: " << output().toStdString();
  gSession->minimizeThroughWindowManager(window);
  ASSERT_TRUE(waitFor([&] { return gSession->wmState(window) == 3 && !gSession->viewable(window); }))
      << "the window manager did not minimise the window";

  QProcess second;
  QProcessEnvironment secondEnv = env_;
  secondEnv.insert("TESSIVO_TEST_ANSWER_DIALOGS", "1");
  second.setProcessEnvironment(secondEnv);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(programUnderTestPath(), {});
  ASSERT_TRUE(second.waitForFinished(120000)) << "the second start did not end";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(second.readAll()).contains("dialog: Another copy of Tessivo is already running."));

  EXPECT_TRUE(waitFor([&] { return gSession->wmState(window) == 1 && gSession->viewable(window); }))
      << "the window stayed minimised (state " << gSession->wmState(window) << ")";
  EXPECT_TRUE(waitFor([&] { return gSession->activeWindow() == window && gSession->hasFocus(window); }))
      << "the window was not given the focus";
  quitThroughTheWindow(first, window);
}

// Ctrl+Q in the main window is the quit request: with nobody else on the camera, the program ends.
TEST_F(RealDisplayProgram, ControlQQuits) {
  REQUIRE_REAL_DISPLAY();
  QProcess& app = start();
  XWindow window = 0;
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()) != 0; }, 120000)) << "no main window: " << output().toStdString();
  // The keys go where the focus is: the window manager's answer first.
  ASSERT_TRUE(waitFor([&] { return gSession->hasFocus(window); })) << "the main window never had the focus";
  gSession->typeChord({"Control_L", "q"});
  ASSERT_TRUE(app.waitForFinished(120000)) << "Ctrl+Q did not quit";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << output().toStdString();
  EXPECT_EQ(programsLeft(), 0);
}

}  // namespace desktop_test

namespace desktop_test {
namespace {

using picture_measures::readRecording;

// A recorded frame painted as the preview paints a frame into `size`: aspect-filled, unsmoothed.
cv::Mat asPreviewed(const cv::Mat& frame, QSize size) {
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  const QImage picture(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
  QImage painted(size, QImage::Format_RGB888);
  painted.fill(Qt::black);
  {
    QPainter painter(&painted);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture,
                      TQCameraPreviewView::aspectFillSource(QSizeF(picture.size()), QSizeF(size)));
  }
  cv::Mat shown;
  cv::cvtColor(cv::Mat(painted.height(), painted.width(), CV_8UC3, painted.bits(), static_cast<size_t>(painted.bytesPerLine())),
               shown, cv::COLOR_RGB2BGR);
  return shown;
}

using picture_measures::meanAbsDiff;
using picture_measures::personAlpha;
using picture_measures::sharpness;

// How a grab of the preview compares with the recorded frame it shows.
struct PreviewCheck {
  bool person = false;  // a person was found in that frame
  double personDiff = 1e9, personSharpness = 0, backgroundBefore = 0, backgroundAfter = 1e9;
};

PreviewCheck checkPreview(const QImage& grab, const std::vector<cv::Mat>& inputs) {
  PreviewCheck r;
  const QImage rgb = grab.convertToFormat(QImage::Format_RGB888);
  cv::Mat shown;
  cv::cvtColor(cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                       static_cast<size_t>(rgb.bytesPerLine())),
               shown, cv::COLOR_RGB2BGR);
  // The input it was made from: the nearest once both are shrunk so far that the blur hardly counts.
  const cv::Size small(std::max(1, shown.cols / 8), std::max(1, shown.rows / 8));
  cv::Mat s;
  cv::resize(shown, s, small, 0, 0, cv::INTER_AREA);
  cv::Mat best;
  double bestDiff = 1e300;
  for (const cv::Mat& frame : inputs) {
    const cv::Mat candidate = asPreviewed(frame, grab.size());
    cv::Mat c;
    cv::resize(candidate, c, small, 0, 0, cv::INTER_AREA);
    const double d = cv::norm(s, c, cv::NORM_L1);
    if (d < bestDiff) bestDiff = d, best = candidate;
  }
  if (best.empty()) return r;
  // Well inside the person and well away from them (and from the rounded corners).
  const cv::Mat alpha = personAlpha(best);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
  cv::Mat person, near;
  cv::erode(alpha >= 250, person, kernel);
  cv::dilate(alpha > 5, near, kernel, cv::Point(-1, -1), 2);
  cv::Mat background = near == 0;
  cv::Mat inner(shown.size(), CV_8UC1, cv::Scalar(0));
  cv::rectangle(inner, cv::Rect(12, 12, shown.cols - 24, shown.rows - 24), cv::Scalar(255), cv::FILLED);
  person &= inner;
  background &= inner;
  r.person = cv::countNonZero(person) > static_cast<int>(shown.total() / 40) &&
             cv::countNonZero(background) > static_cast<int>(shown.total() / 10);
  if (!r.person) return r;
  r.personDiff = meanAbsDiff(shown, best, person);
  r.personSharpness = sharpness(shown, person) / std::max(1e-9, sharpness(best, person));
  r.backgroundBefore = sharpness(best, background);
  r.backgroundAfter = sharpness(shown, background);
  return r;
}

// Where the program reports a widget of that name to be ("widget: <name> x y w h"), last report.
std::optional<QRect> reported(const QString& output, const QString& name) {
  std::optional<QRect> area;
  for (const QString& line : output.split('\n')) {
    const QStringList f = line.trimmed().split(' ');
    if (f.size() == 6 && f[0] == "widget:" && f[1] == name) area = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
  }
  return area;
}

}  // namespace

TEST_F(RealDisplayProgram, TheRecordedCameraChosenInTheWindowIsPreviewedWithItsBackgroundBlurred) {
  REQUIRE_REAL_DISPLAY();
  const std::string recording = TESSIVO_BINARY_DIR "/share/tessivo/recordings/person-walk.h5";
  const auto inputs = readRecording(recording);
  ASSERT_GE(inputs.size(), 2u) << "no bundled recording at " << recording;
  env_.insert("TESSIVO_TEST_RECORDED_CAMERA", QString::fromStdString(recording));
  env_.insert("TESSIVO_TEST_REPORT_WIDGETS", "cameraPopupButton,previewView");
  QProcess& app = start();
  QString out;
  auto read = [&] {
    out += output();
    return out;
  };
  XWindow window = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        read();
        return (window = mainWindow()) != 0 && reported(out, "cameraPopupButton") && reported(out, "previewView");
      },
      120000))
      << "no main window: " << out.toStdString();

  // The camera is chosen as a user would: its list under the button, then its only row.
  const QRect button = *reported(read(), "cameraPopupButton");
  const QPoint firstRow(button.center().x(), button.bottom() + 1 + 10 + 21);
  PreviewCheck last;
  bool shown = false;
  int attempts = 0;
  // Pressed again while nothing is previewed yet: a press can come before the list is up on a
  // loaded machine. The preview is then grabbed until a frame with the person in it shows.
  ASSERT_TRUE(waitFor(
      [&] {
        read();
        const QRect preview = *reported(out, "previewView");
        const QImage grab = gSession->grab(preview);
        last = checkPreview(grab, inputs);
        shown = last.person && last.personDiff < 3.0;
        if (!shown && attempts++ % 25 == 0) {
          gSession->click(button.center());
          waitFor([] { return false; }, 700);
          gSession->click(firstRow);
        }
        return shown;
      },
      240000))
      << "the preview never showed the recorded person; last difference " << last.personDiff << "\n"
      << out.toStdString();
  // The person as recorded; the background behind them lost its detail.
  EXPECT_LT(last.personDiff, 3.0);
  EXPECT_NEAR(last.personSharpness, 1.0, 0.15);
  EXPECT_GT(last.backgroundBefore, 50.0) << "the recording's backdrop has too little detail to tell";
  EXPECT_LT(last.backgroundAfter, last.backgroundBefore * 0.2)
      << "background sharpness " << last.backgroundAfter << " of " << last.backgroundBefore;

  // Quit through the window: nobody else uses the camera, so it stops the engine and ends.
  gSession->closeThroughWindowManager(window);
  ASSERT_TRUE(app.waitForFinished(120000)) << "the program did not quit";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << read().toStdString();
  EXPECT_EQ(programsLeft(), 0);
}

// The share of pixels of `picture` that are black or nearly.
double blackShare(const QImage& picture) {
  if (picture.isNull() || picture.width() * picture.height() == 0) return 1;
  qint64 black = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qGray(picture.pixel(x, y)) < 16) ++black;
  return double(black) / (double(picture.width()) * picture.height());
}

// The backgrounds page's "+" opens the import file chooser over the main window, and the screen
// shows the chooser there, not a black rectangle.
TEST_F(RealDisplayProgram, TheImportFileChooserDrawsOverTheMainWindow) {
  REQUIRE_REAL_DISPLAY();
  env_.insert("TESSIVO_TEST_REPORT_WIDGETS", "leftPanelContainerView,collectionView");
  QProcess& app = start();
  QString out;
  auto read = [&] {
    out += output();
    return out;
  };
  XWindow window = 0;
  // Where the program says a widget is, once that is inside its window as the window manager placed it.
  auto placedWidget = [&](const char* name) -> std::optional<QRect> {
    const auto area = reported(read(), name);
    if (!area || window == 0 || !gSession->geometry(window).contains(*area)) return std::nullopt;
    return area;
  };
  ASSERT_TRUE(waitFor([&] { return (window = mainWindow()) != 0 && placedWidget("leftPanelContainerView"); }, 120000))
      << "no main window: " << out.toStdString();
  // The menu's second row is the backgrounds page; its third tile is "+".
  const QRect menu = *placedWidget("leftPanelContainerView");
  const QPoint backgroundsRow = menu.topLeft() + QPoint(menu.width() / 2, 70 + 35);
  int attempts = 0;
  std::optional<QRect> grid;
  ASSERT_TRUE(waitFor([&] {
    if ((grid = placedWidget("collectionView"))) return true;
    if (attempts++ % 50 == 0) gSession->click(backgroundsRow);
    return false;
  }, 60000))
      << "the backgrounds page did not open: " << out.toStdString();
  const TQBackgroundsCollectionView layout;
  const QSize tile = layout.itemSize;
  const QPoint addTile = grid->topLeft() + QPoint(layout.sectionInset.left() + 2 * (tile.width() + layout.minimumInteritemSpacing) +
                                                     tile.width() / 2,
                                                 layout.sectionInset.top() + tile.height() / 2);
  XWindow chooser = 0;
  attempts = 0;
  ASSERT_TRUE(waitFor([&] {
    if ((chooser = otherWindow(window)) != 0) return true;
    if (attempts++ % 50 == 0) gSession->click(addTile);
    return false;
  }, 60000))
      << "no file chooser opened: " << read().toStdString();

  // Over the main window, and drawn there once the window manager has placed it.
  QRect area;
  double black = 1;
  const bool drawn = waitFor([&] {
    area = gSession->geometry(chooser);
    black = blackShare(gSession->grab(area));
    return !area.isEmpty() && black < 0.2;
  }, 60000);
  EXPECT_TRUE(gSession->geometry(window).intersects(area));
  EXPECT_TRUE(drawn) << "the chooser shows " << int(black * 100) << "% black at (" << area.x() << ", " << area.y() << ") "
                     << area.width() << "x" << area.height();

  gSession->closeThroughWindowManager(chooser);
  ASSERT_TRUE(waitFor([&] { return !gSession->viewable(chooser); })) << "the chooser stayed open";
  quitThroughTheWindow(app, window);
  EXPECT_EQ(programsLeft(), 0);
}

}  // namespace desktop_test
