// The update window: its download with progress against a local server, closing and reopening,
// the installation of a signed package into a temporary install, its placement, and its picture
// over the main window.
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "Services/Localization.h"
#include "Services/QUserService.h"
#include "Services/TQConfig.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Controls/TQProgressView.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/MainWindow/TQAboutViewController.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/Styles/VLStyleManager.h"
#include "UI/Update/TQDAUWindowController.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "dialog_harness.h"
#include "fake_extraction_api.h"
#include "fake_usb_monitor.h"
#include "http_test_server.h"
#include "settings_env.h"
#include "ui_harness.h"
#include "update_package_maker.h"

namespace update_window_test {

// Answers every request with the headers of a `size`-byte body and its first half, then holds
// the connection open: a download that stays at 50%. The half goes in two parts, the second a
// little later: Qt reports progress at most every 100 ms, so data arriving at once with the
// headers would go unreported.
class HalfAnsweringServer {
 public:
  // Port 0 lets the system pick a free port, which url() reads back, so tests running side by side
  // do not collide.
  explicit HalfAnsweringServer(int size) : size_(size) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // One newConnection signal can stand for several waiting sockets, so the queue is drained
      // until it returns null.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          // Content-Length promises the whole body although half is sent, so the client can work
          // out a percentage and goes on waiting for the rest.
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size_) + "\r\n\r\n");
          socket->write(QByteArray(size_ / 4, 'h'));
          // For size 20000, 5000 bytes go with the headers and 10000 - 5000 = 5000 follow, which
          // makes 10000 of 20000. Taking the rest by subtraction keeps the sum at size / 2 when
          // the division rounds. The socket is the timer's context, so the late write is dropped
          // if the client has hung up and the socket is deleted.
          QTimer::singleShot(250, socket, [socket, rest = size_ / 2 - size_ / 4] { socket->write(QByteArray(rest, 'h')); });
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/update.tar.xz").arg(server_.serverPort())); }
  // Counts the requests answered so far; the tests compare it to tell a fresh download from the
  // one before.
  int requests = 0;

 private:
  int size_;
  QTcpServer server_;
};

// Runs `body` with the update window once `ready` holds for it, inside its modal session.
void whenWindowReady(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> body) {
  // Call this before TQDAUWindowController::show(), which returns only after the window has
  // closed: the timer ticks inside the event loop that show() runs. It lives on the heap because
  // this function returns long before the first tick.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, ready = std::move(ready), body = std::move(body), ticks = 0]() mutable {
    QWidget* window = tessivo::modalWindow();
    // The modal window counts as the update window only if it holds a progress view, so `ready` is
    // not asked about anything else.
    const bool isUpdate = window && window->findChild<TQProgressView*>(QStringLiteral("progressView"));
    if (!(isUpdate && ready(window))) {
      // 4000 ticks of 5 ms give up after about 20 seconds. The window is then closed by its own
      // button, since show() would otherwise block the test forever.
      if (++ticks > 4000) {
        ADD_FAILURE() << "the update window never got ready";
        poll->stop();
        poll->deleteLater();
        if (isUpdate) window->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
      }
      return;
    }
    // Stopped before `body` runs, because a body may itself process events and a further tick
    // would run it a second time. The timer is deleted later rather than now, as its own signal is
    // still being delivered.
    poll->stop();
    poll->deleteLater();
    body(window);
  });
  poll->start();
}

// Finds a child by its object name and gives null if none of that type has it. The callers
// dereference the result at once, so these names must stay in step with the window's.
template <class T>
T* part(QWidget* window, const char* name) {
  return window->findChild<T*>(QLatin1String(name));
}

// A fraction from 0 to 1, not a number out of 100: 0.5 is labelled 50.00%.
double shownPercent(QWidget* window) { return part<TQProgressView>(window, "progressView")->percent(); }
// The install button is off while the download runs, so the tests also use this as the sign that
// the package has arrived.
bool installEnabled(QWidget* window) { return part<QPushButton>(window, "installButton")->isEnabled(); }

// The pattern takes in the package itself and files that add a suffix to its name, so an empty
// list means that neither a finished nor a partial package is left.
QStringList packageFiles() {
  return QFileInfo(QUserService::updatePackagePath()).dir().entryList({QStringLiteral("update.pkg*")}, QDir::Files);
}

// Wires the window to the real download service and package installer, but confines them to a
// local server, a scoped home and a sandbox install. The service is built on the client and must
// stay declared after it, so that it is destroyed first.
class UpdateWindowTest : public ::testing::Test {
 protected:
  TQDAUWindowController::Environment environment() {
    TQDAUWindowController::Environment env;
    // The window passes the expected length second, the service takes it last.
    env.download = [this](const QUrl& url, std::uint64_t length, std::function<void(double)> progress,
                          std::function<void(std::optional<QString>)> complete) {
      return service.downloadUpdate(url, std::move(progress), std::move(complete), length);
    };
    // The length and signature come from the appcast item and the key from the sandbox, so a
    // package signed by another key is refused here.
    env.install = [this](const QString& package, const TQAppcastItem& item) {
      return VLInstallUtils::installPackage(package.toStdString(), {item.length, item.signature}, sandbox.keyPath(),
                                            sandbox.prefix());
    };
    env.installed = [this](const TQAppcastItem& item) { installed.push_back(item.fullVersion()); };
    return env;
  }
  // An item for `package` served by the local server, signed by `signer` (none: the sandbox's key).
  TQAppcastItem servePackage(const QByteArray& package, EVP_PKEY* signer = nullptr) {
    // Every request gets the same answer, whatever its path. The package is captured by value
    // because the script outlives this call.
    server.script = [package](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, package, {}, false}; };
    QUrl url = server.base();
    url.setPath(QStringLiteral("/tessivo-2.2.0.tar.xz"));
    // The length and the signature are taken from the very bytes served, so only a foreign
    // `signer` makes the item fail its check.
    return {QStringLiteral("60"), QStringLiteral("2.2.0"), url, static_cast<std::uint64_t>(package.size()),
            update_test::sign(signer ? signer : sandbox.key.get(), package)};
  }
  static QByteArray newTree() {
    return update_test::makeTarXz({update_test::file("bin/Tessivo", "new program", 0755),
                                   update_test::file("share/tessivo/new.txt", "new resource")});
  }

  ScopedHome home;
  TestHttpServer server;
  tessivo::HttpClient client;
  QUserService service{QServiceAddresses{}, QDeviceInfo{}, client, std::nullopt};
  update_test::InstallSandbox sandbox;
  QWidget mainView;
  std::vector<QString> installed;  // what the updater was told was installed
};

TEST_F(UpdateWindowTest, ASlowDownloadShowsItsProgressAndClosingCancelsIt) {
  HalfAnsweringServer half(20000);
  // The signature is 64 filler bytes: the download stays at half, so no check ever reads them. The
  // length agrees with the one the server announces.
  TQAppcastItem item{QStringLiteral("60"), QStringLiteral("2.2.0"), half.url(), 20000, QByteArray(64, 's')};
  mainView.setGeometry(100, 120, 800, 600);
  QString label;
  // Starts at the value the test rejects, so a body that never ran cannot pass for a good result.
  bool installWasEnabled = true;
  QPoint position;
  // An exact comparison works here, as 10000 / 20000 is 0.5 without rounding and nothing more
  // arrives after it.
  whenWindowReady([](QWidget* w) { return shownPercent(w) == 0.5; },
                  [&](QWidget* w) {
                    label = TQProgressView::labelText(shownPercent(w));
                    installWasEnabled = installEnabled(w);
                    position = w->pos();
                    part<QPushButton>(w, "closeButton")->click();
                  });
  TQDAUWindowController::show(&mainView, item, environment());
  EXPECT_EQ(label, QStringLiteral("50.00%"));
  EXPECT_FALSE(installWasEnabled);
  const QRect screen = tessivo::placement::screenAt(mainView.frameGeometry().center())->geometry();
  // The expected value comes from the same function, so this checks that show() applies it to the
  // parent's frame and screen; the arithmetic has its own test below.
  EXPECT_EQ(position, TQDAUWindowController::windowPosition(mainView.frameGeometry(), screen,
                                                            TQDAUWindowController::kWindowSize));
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  // Removing the partial file may finish after show() has returned, so the events are run until it
  // is gone.
  EXPECT_TRUE(TestHttpServer::runUntil([] { return packageFiles().isEmpty(); })) << packageFiles().join(' ').toStdString();
  EXPECT_EQ(half.requests, 1);

  // Opened again: a new download; minimising does nothing, the title bar's close ends it.
  bool stillShown = false;
  // The request count must be part of the condition: it shows that the second window started a
  // download of its own.
  whenWindowReady([&](QWidget* w) { return half.requests == 2 && shownPercent(w) == 0.5; },
                  [&](QWidget* w) {
                    auto* bar = part<TQTitleBarView>(w, "titleView");
                    bar->minimizeButton()->click();
                    stillShown = w->isVisible() && tessivo::modalWindow() == w;
                    bar->closeButton()->click();
                  });
  TQDAUWindowController::show(&mainView, item, environment());
  EXPECT_TRUE(stillShown);
  EXPECT_EQ(half.requests, 2);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  EXPECT_TRUE(TestHttpServer::runUntil([] { return packageFiles().isEmpty(); }));

  // Closed by the window manager, or with Escape: cancelled as by its own close.
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "the window manager's close");
    // Copied for each pass, so the condition waits for this pass's own request: the third for the
    // first close, the fourth for Escape.
    const int requests = half.requests;
    whenWindowReady([&](QWidget* w) { return half.requests == requests + 1 && shownPercent(w) == 0.5; },
                    [&](QWidget* w) { dialog_test::requestClose(w, escape); });
    TQDAUWindowController::show(&mainView, item, environment());
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
    EXPECT_TRUE(TestHttpServer::runUntil([] { return packageFiles().isEmpty(); }));
  }
}

TEST_F(UpdateWindowTest, InstallingASignedPackageReplacesTheInstall) {
  const TQAppcastItem item = servePackage(newTree());
  QString label;
  bool closedWhileInstalling = true;
  whenWindowReady(installEnabled, [&](QWidget* w) {
    label = TQProgressView::labelText(shownPercent(w));
    part<QPushButton>(w, "installButton")->click();
    // The installation runs on; it is not cut short by a close.
    part<TQTitleBarView>(w, "titleView")->closeButton()->click();
    closedWhileInstalling = tessivo::modalWindow() != w || !w->isVisible();
  });
  // Apart from the ignored close nothing is clicked after the install starts, so show() returning
  // shows that the window ends its session by itself once the install is done.
  TQDAUWindowController::show(&mainView, item, environment());
  EXPECT_EQ(label, QStringLiteral("100.00%"));
  EXPECT_FALSE(closedWhileInstalling);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  // The sandbox's old.txt and install-manifest.txt are gone: the new tree takes the place of the
  // old one and is not merged into it.
  EXPECT_EQ(update_test::treeListing(sandbox.prefix()),
            (std::vector<std::string>{"bin/", "bin/Tessivo", "share/", "share/tessivo/", "share/tessivo/new.txt"}));
  EXPECT_TRUE(packageFiles().isEmpty());
  // The full version joins the version and the build, 2.2.0 and 60. One entry means the updater
  // was told once.
  EXPECT_EQ(installed, std::vector<QString>{QStringLiteral("2.2.0.60")});
}

TEST_F(UpdateWindowTest, APackageThatFailsItsCheckIsRemovedAndSaidSo) {
  const update_test::Key stranger = update_test::makeKey();
  // The length and the archive are good and only the key is wrong, so the signature alone decides
  // the outcome.
  const TQAppcastItem item = servePackage(newTree(), stranger.get());
  QString notice;
  bool stillModal = false, installAgain = true;
  whenWindowReady(installEnabled, [&](QWidget* w) {
    auto* label = part<QLabel>(w, "noticeLabel");
    // Read before the click, because any change from this text is taken as the arrival of the
    // outcome.
    const QString before = label->text();
    part<QPushButton>(w, "installButton")->click();
    // The check runs off the main thread; its outcome comes back here.
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return label->text() != before; }));
    notice = label->text();
    stillModal = tessivo::modalWindow() == w;
    installAgain = installEnabled(w);
    // After a failure the window stays open, so the body has to close it for show() to return.
    part<QPushButton>(w, "closeButton")->click();
  });
  TQDAUWindowController::show(&mainView, item, environment());
  EXPECT_EQ(notice, tessivo::localized(QStringLiteral("update_verify_failed")));
  EXPECT_TRUE(stillModal);
  EXPECT_FALSE(installAgain);
  // The old install is exactly as the sandbox made it: a refused package changes nothing in it.
  EXPECT_EQ(update_test::treeListing(sandbox.prefix()),
            (std::vector<std::string>{"bin/", "bin/Tessivo", "share/", "share/tessivo/",
                                      "share/tessivo/install-manifest.txt", "share/tessivo/old.txt"}));
  EXPECT_TRUE(packageFiles().isEmpty());
  EXPECT_TRUE(installed.empty());
}

// The Part's terms are y-up from the screen's lower left corner.
TEST(UpdateWindowPlacement, CentredOnTheParent140BelowItsTop) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize window(400, 300);
  // The parent's top is at 200 + 600 = 800 from the bottom, which is y = 1080 - 800 = 280 in Qt's
  // terms.
  const QRect parent(tessivo::placement::fromBottomLeft(screen, QPointF(100, 200), 600), QSize(800, 600));
  const QPoint position = TQDAUWindowController::windowPosition(parent, screen, window);
  // Across: 100 + (800 - 400) / 2 = 300. Up: the window's top is at 800 - 140 = 660, and its lower
  // edge 300 below that, at 360.
  EXPECT_EQ(tessivo::placement::toBottomLeft(screen, QRect(position, window)), QPointF(300, 360));
}

// The update window, downloaded and ready to install, over the main window.
class UpdateWindowPictureTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    TQConfig::sharedOnLocal().storeBool(true, TQConfig::Key::letStart);
    api_ = std::make_shared<app_test::FakeExtractionApi>();
    engine_ = app_test::makeAppEngine(api_);
  }
  void TearDown() override {
    // The window goes first, as it holds the engine and uses monitors made on bus_. Left to the
    // destructors, bus_ would go before window_, since members are destroyed in reverse order of
    // declaration.
    window_.reset();
    engine_.reset();
    AppFixture::TearDown();
  }

  std::shared_ptr<app_test::FakeExtractionApi> api_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<TQMainWindow> window_;
  app_test::FakeBus bus_;
};

TEST_F(UpdateWindowPictureTest, OverTheMainWindow) {
  TQMainViewController::Environment env;
  env.engine = engine_;
  env.cameraNames = [] { return std::vector<std::string>{"HD Pro Webcam C920"}; };
  env.usbMonitors = [this] { return std::make_unique<app_test::FakeMonitor>(bus_); };
  // Scheduled tasks are dropped, so no delayed work alters the main window while its picture is
  // taken.
  env.schedule = [](std::chrono::milliseconds, TQMainViewController::Task) {};
  env.metric = [](const QString&, const tessivo::HttpParams&) {};
  window_ = std::make_unique<TQMainWindow>(std::move(env));
  window_->resize(TQMainWindow::kDefaultSize);
  window_->move(0, 0);
  window_->show();
  QCoreApplication::processEvents();
  // The about page is the real one.
  EXPECT_NE(qobject_cast<TQAboutViewController*>(window_->controller().content(TQItemType::about)), nullptr);

  TestHttpServer server;
  tessivo::HttpClient client;
  QUserService service{QServiceAddresses{}, QDeviceInfo{}, client, std::nullopt};
  // Noise instead of an archive is enough, because this test never clicks install; for the same
  // reason the environment has no install hook and the signature is filler.
  const QByteArray package = update_test::noise(4096);
  server.script = [package](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, package, {}, false}; };
  QUrl url = server.base();
  url.setPath(QStringLiteral("/p.tar.xz"));
  TQDAUWindowController::Environment update;
  update.download = [&service](const QUrl& address, std::uint64_t length, std::function<void(double)> progress,
                               std::function<void(std::optional<QString>)> complete) {
    return service.downloadUpdate(address, std::move(progress), std::move(complete), length);
  };
  QImage picture;
  QPoint offset;
  whenWindowReady(installEnabled, [&](QWidget* w) {
    const QImage main = ui_test::grabToPng(*window_, QStringLiteral("main-window"));
    const QImage over = ui_test::grabToPng(*w, QStringLiteral("update-window"));
    offset = w->pos() - window_->pos();
    // Painting on this copy detaches it from `main`, since QImage shares its data only until one
    // side is written.
    picture = main;
    QPainter painter(&picture);
    painter.drawImage(offset, over);
    painter.end();
    const QString path = ui_test::outputDir() + QStringLiteral("/update-over-main.png");
    EXPECT_TRUE(picture.save(path, "PNG"));
    ui_test::lastPicturePath() = path;
    part<QPushButton>(w, "closeButton")->click();
  });
  TQDAUWindowController::show(window_->controller().view(), {QStringLiteral("60"), QStringLiteral("2.2.0"), url, 4096, QByteArray(64, 's')},
                              std::move(update));
  // The picture stays null if the body never ran, and the pixel checks below would then say
  // nothing useful.
  ASSERT_FALSE(picture.isNull());

  // Centred on the main window, 140 below its top.
  EXPECT_EQ(offset, QPoint((TQMainWindow::kDefaultSize.width() - TQDAUWindowController::kWindowSize.width()) / 2, 140));
  const VLStyleManager& theme = VLStyleManager::shared();
  const QColor green = theme.color(VLColorStyleEnum::mainGreen).value();
  const QColor white = theme.color(VLColorStyleEnum::white100).value();
  const QColor light = theme.color(VLColorStyleEnum::mainGreenLight).value();
  // The card between the buttons, the full progress bar, the install button's face.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, offset.x() + 282, offset.y() + 270), white));
  // The same point is tested against both greens, so that a match with the full one cannot be a
  // loose match with the light one.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, offset.x() + 232, offset.y() + 186), green));
  EXPECT_FALSE(ui_test::colorNear(ui_test::pixel(picture, offset.x() + 232, offset.y() + 186), light));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, offset.x() + 300, offset.y() + 272), green, 12));
}

}  // namespace update_window_test
