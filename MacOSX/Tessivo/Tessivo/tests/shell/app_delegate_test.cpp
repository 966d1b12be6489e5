// The application's delegate over the real camera engine (stand-in extraction library), a real
// assistant and listener programs as other applications: quitting and signing out, with and
// without other applications on the virtual camera; termination signals; reopen and handed-over
// URLs; the status menu. Then the real program: a second start, the notice before it, a
// termination signal, and one during a benchmark-only start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Application/AppDelegate.h"
#include "Application/TQSingleInstance.h"
#include "Application/TQTerminationSignal.h"
#include "Services/Localization.h"
#include "Services/QQelvoWrapper.h"
#include "Services/QUserService.h"
#include "Services/TQAppcast.h"
#include "Services/TQConfig.h"
#include "UI/Base/VLModalSession.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/Preview/TQCameraPreview.h"
#include "UI/Update/TQUpdateAlerts.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "dialog_harness.h"
#include "event_pump.h"
#include "fake_extraction_api.h"
#include "fake_oidc_provider.h"
#include "fake_usb_monitor.h"
#include "http_test_server.h"
#include "program_env.h"
#include "update_package_maker.h"
#include "xpc/notification_center.h"

namespace app_delegate_test {

using namespace std::chrono_literals;
using Key = TQConfig::Key;
using ui_test::pumpFor;
using ui_test::pumpUntil;

QPushButton* exitAlertButton(const char* name) {
  QWidget* window = tessivo::modalWindow();
  return window ? window->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

class AppDelegateTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // No Secret Service: the stored sign-in is read and removed without one.
    setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
    // Past the quick-start page's welcome dialog, which would wait for an answer.
    TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
    api_ = std::make_shared<app_test::FakeExtractionApi>();
    freshEngine();
    avc::SetProvider(std::make_shared<app_test::ListProvider>(
        std::vector<avc::DeviceInfo>{{"c1", "HD Pro Webcam C920", "/dev/video2", true, 0x046d, 0x082d}}));
  }
  void TearDown() override {
    delegate_.reset();
    // Windows the delegate let go of are deleted later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    xpc::NotificationCenter::defaultCenter().removeObserver(addsObserver_);
    engine_.reset();
    avc::SetProvider(nullptr);
    AppFixture::TearDown();
    // The client programs' usage records are process-wide and outlive the engine: later tests
    // start without them.
    for (const auto& [app, camera] : QQelvoWrapper::openRecords()) QQelvoWrapper::removeSystemMetrictWithAppName(app);
  }

  AppDelegate::Environment environment() {
    AppDelegate::Environment env;
    env.engine = engine_;
    env.trayAvailable = [] { return false; };
    // The run's end as the application has it: every open dialog ends with it.
    env.terminate = [this] {
      ++terminations_;
      destroysAtEnd_ = api_->destroys;
      dialogsAtEnd_ = tessivo::modalSessionDepth();
      if (tessivo::modalSessionDepth() > 0) tessivo::abortModal();
    };
    env.terminationBound = 20s;
    // An account service is named: the sign-in flow holds (nothing answers there).
    tessivo::Deployment deployment;
    deployment.accountService = QUrl("http://127.0.0.1:9");
    env.login.deployment = deployment;
    env.mainWindow.cameraNames = [] { return std::vector<std::string>{"HD Pro Webcam C920"}; };
    env.mainWindow.usbMonitors = [this] { return std::make_unique<app_test::FakeMonitor>(bus_); };
    env.mainWindow.schedule = [](std::chrono::milliseconds, TQMainViewController::Task) {};
    env.mainWindow.metric = [](const QString&, const tessivo::HttpParams&) {};
    return env;
  }

  // A new engine for each case of a test: the listener checks an earlier case left pending (they
  // run 2 s after a client leaves) go with the old one. Then a count of the listener notices that
  // reached it: the centre calls its observers in the order they came, the engine's first. Once
  // signed in, each listener's notice comes twice: through the main window's own listener peer and
  // through the preview's client.
  void freshEngine() {
    auto& center = xpc::NotificationCenter::defaultCenter();
    if (addsObserver_) center.removeObserver(addsObserver_);
    engine_ = app_test::makeAppEngine(api_);
    addsObserver_ = center.addObserver("kListenerAdd", [this](const std::string&, const std::any&) { ++adds_; });
  }

  AppDelegate& make(AppDelegate::Environment env) {
    delegate_ = std::make_unique<AppDelegate>(std::move(env));
    return *delegate_;
  }
  AppDelegate& make() { return make(environment()); }

  // Signed in: the main window is loaded and its preview makes the engine extract (the preview is
  // no client application).
  AppDelegate& signedIn() {
    AppDelegate& d = delegate_ ? *delegate_ : make();
    const int adds = adds_;
    d.showMainWindow();
    EXPECT_NE(d.mainViewController(), nullptr);
    // The preview's listener reached the engine and the open it asked for ran: a quit or a signal
    // from here finds the engine playing.
    EXPECT_TRUE(pumpUntil([&] { return adds_ >= adds + 2 && engine_->isPlaying(); }, 20s));
    return d;
  }
  std::string device() const { return delegate_->mainViewController()->currentDevice(); }
  // Two other applications listening to the virtual camera.
  void twoClients() {
    const int adds = adds_;
    camClient("Zoom", device());
    camClient("Skype", device());
    ASSERT_TRUE(pumpUntil([&] { return engine_->apps().size() == 2 && adds_ >= adds + 4 && engine_->isPlaying(); }, 20s));
  }
  // Answers the exit question with one of its buttons once it runs (it may come after a queued
  // request); a question that never comes fails the test instead of waiting.
  void answerExitAlert(const char* button, bool* asked) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, button, asked, ticks = 0]() mutable {
      QPushButton* b = exitAlertButton(button);
      if (!b && ++ticks < 4000) return;
      poll->stop();
      poll->deleteLater();
      if (!b && tessivo::modalSessionDepth() > 0) tessivo::abortModal();  // another dialog: fail, not hang
      ASSERT_NE(b, nullptr) << "no exit question came up";
      *asked = true;
      b->click();
    });
    poll->start();
  }

  std::shared_ptr<app_test::FakeExtractionApi> api_;
  std::shared_ptr<TQVirtualCamera> engine_;
  xpc::NotificationCenter::ObserverId addsObserver_ = 0;
  std::atomic<int> adds_{0};
  std::unique_ptr<AppDelegate> delegate_;
  app_test::FakeBus bus_;
  int terminations_ = 0;
  // The extractors destroyed when the run ended. Not whether the engine plays then: a listener
  // check still pending from before may start it again between its stop and the end.
  int destroysAtEnd_ = -1;
  int dialogsAtEnd_ = -1;
};

TEST_F(AppDelegateTest, EveryQuitRequestWithNoOtherClientEndsOnlyAfterTheEngineStopped) {
  const struct {
    const char* path;
    std::function<void(AppDelegate&)> request;
  } cases[] = {
      {"quit", [](AppDelegate& d) { d.quit(false); }},
      {"main window's close button", [](AppDelegate& d) { d.mainViewController()->closeClicked(); }},
      {"the application's quit request",
       [](AppDelegate&) {
         QEvent quit(QEvent::Quit);
         // Taken by the rule: while signed in the request itself is refused.
         EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
       }},
      // No tray here: closing the main window is the quit request.
      {"the window manager's close",
       [](AppDelegate& d) { EXPECT_FALSE(dialog_test::requestClose(d.mainWindowController(), false)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    terminations_ = 0;
    freshEngine();
    AppDelegate& d = signedIn();
    ASSERT_TRUE(engine_->apps().empty());
    const int destroys = api_->destroys;
    c.request(d);
    // No question; the engine's completion comes on its own thread first.
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
    ASSERT_TRUE(pumpUntil([&] { return terminations_ == 1; }, 20s));
    EXPECT_GT(destroysAtEnd_, destroys);
    EXPECT_EQ(dialogsAtEnd_, 0);
    EXPECT_EQ(d.mainViewController(), nullptr);
    // Signed out now, a request ends the run at once.
    EXPECT_TRUE(d.applicationShouldTerminate());
    delegate_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AppDelegateTest, WithTwoClientsQuitAndSignOutAskFirst) {
  const struct {
    const char* what;
    bool isLogout;
    bool byWindowManager;
  } cases[] = {{"quit", false, false}, {"sign-out", true, false}, {"the window manager's close without a tray", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    terminations_ = 0;
    freshEngine();
    AppDelegate& d = signedIn();
    twoClients();
    auto request = [&] {
      if (c.byWindowManager) {
        EXPECT_FALSE(dialog_test::requestClose(d.mainWindowController(), false));
        // The request goes after the close event; the question's loop runs in it.
        pumpFor(50ms);
      } else {
        c.isLogout ? d.logout() : d.quit(false);
      }
    };

    // "cancel" keeps everything running.
    bool asked = false;
    answerExitAlert("rightButton", &asked);
    request();
    EXPECT_TRUE(asked);
    pumpFor(200ms);
    EXPECT_EQ(terminations_, 0);
    EXPECT_NE(d.mainViewController(), nullptr);
    EXPECT_TRUE(engine_->isPlaying());

    // "quit_anyways" stops the engine, then quits or signs out.
    asked = false;
    answerExitAlert("leftButton", &asked);
    const int destroys = api_->destroys;
    request();
    EXPECT_TRUE(asked);
    if (c.isLogout) {
      ASSERT_TRUE(pumpUntil([&] { return d.mainViewController() == nullptr; }, 20s));
      EXPECT_TRUE(pumpUntil([&] { return !engine_->isPlaying(); }, 20s));
      EXPECT_EQ(d.mainWindowController(), nullptr);
      ASSERT_NE(d.loginWindowController().window(), nullptr);
      EXPECT_TRUE(d.loginWindowController().window()->isVisible());
      pumpFor(200ms);
      EXPECT_EQ(terminations_, 0);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return terminations_ == 1; }, 20s));
      EXPECT_GT(destroysAtEnd_, destroys);
      EXPECT_EQ(d.mainViewController(), nullptr);
    }
    children_.clear();
    delegate_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AppDelegateTest, SignOutWithoutClientsAsksNothingAndOpensTheSignInWindow) {
  AppDelegate& d = signedIn();
  d.logoutMenuItem()->trigger();
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  ASSERT_TRUE(pumpUntil([&] { return d.mainViewController() == nullptr; }, 20s));
  EXPECT_TRUE(pumpUntil([&] { return !engine_->isPlaying(); }, 20s));
  EXPECT_TRUE(d.loginWindowController().window()->isVisible());
  EXPECT_EQ(terminations_, 0);
  // Signed out, the application's entry shows the sign-in window again.
  d.loginWindowController().window()->hide();
  d.appMenuItem()->trigger();
  EXPECT_TRUE(d.loginWindowController().window()->isVisible());
}

TEST_F(AppDelegateTest, ATerminationSignalStopsTheEngineAndEndsWithoutAnyDialog) {
  const struct {
    const char* what;
    bool questionOpen;
  } cases[] = {{"no dialog", false}, {"the exit question open", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    terminations_ = 0;
    freshEngine();
    AppDelegate& d = signedIn();
    twoClients();
    TQTerminationSignal termination;
    ASSERT_TRUE(termination.installed());
    d.attach(termination);
    const int destroys = api_->destroys;
    if (c.questionOpen) {
      // Nobody answers the question: the signal ends it.
      dialog_test::insideModalLoop([] { ASSERT_EQ(::raise(SIGTERM), 0); });
      d.quit(false);
      EXPECT_EQ(terminations_, 1);
    } else {
      ASSERT_EQ(::raise(SIGTERM), 0);
    }
    ASSERT_TRUE(pumpUntil([&] { return terminations_ == 1; }, 30s));
    // Ended by the engine's completion, well before the bound.
    EXPECT_GT(destroysAtEnd_, destroys);
    EXPECT_EQ(dialogsAtEnd_, c.questionOpen ? 1 : 0);
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
    children_.clear();
    delegate_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AppDelegateTest, TheUpdatersOutcomesBecomeItsQuestionsSignedOutAndSignedIn) {
  TestHttpServer server;
  QByteArray feed;
  server.script = [&feed](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, feed, {}, false}; };
  QUrl address = server.base();
  address.setPath(QStringLiteral("/appcast.xml"));
  tessivo::HttpClient client;
  TQUpdater updater({address, std::chrono::hours(24), QStringLiteral("2.1.0.57"), &client});
  AppDelegate::Environment env = environment();
  env.updater = &updater;
  AppDelegate& d = make(std::move(env));
  d.connectUpdater();
  EXPECT_TRUE(updater.scheduled());
  const QString signature = QString::fromLatin1(QByteArray(64, 'k').toBase64());

  // Signed out, nothing newer: the no-update question on the main screen.
  feed = update_test::appcastFeed({{QStringLiteral("57"), QStringLiteral("2.1.0"),
                                    QStringLiteral("https://updates.example/p.tar.xz"), QStringLiteral("4096"), signature}});
  dialog_test::SeenDialog seen;
  dialog_test::pressWhenShown(&seen, "rightButton");
  updater.checkForUpdatesInBackground();
  ASSERT_TRUE(pumpUntil([&] { return !seen.text.isEmpty() && !updater.checking(); }, 20s));
  EXPECT_EQ(seen.text, tessivo::localized(QStringLiteral("no_update_alert"),
                                          {QStringLiteral("Tessivo"), tessivo::runningVersion()}));
  EXPECT_FALSE(seen.leftVisible);

  // Signed in, a newer item: the update question, answered with "close".
  signedIn();
  feed = update_test::appcastFeed({{QStringLiteral("58"), QStringLiteral("2.1.0"),
                                    QStringLiteral("https://updates.example/p.tar.xz"), QStringLiteral("4096"), signature}});
  seen = {};
  dialog_test::pressWhenShown(&seen, "rightButton");
  updater.checkForUpdatesInBackground();
  ASSERT_TRUE(pumpUntil([&] { return !seen.text.isEmpty() && !updater.checking(); }, 20s));
  EXPECT_EQ(seen.text, tessivo::localized(QStringLiteral("new_update_alert"),
                                          {QStringLiteral("Tessivo"), QStringLiteral("2.1.0.58")}));
  EXPECT_TRUE(seen.leftVisible);
}

// A check that ends while an update question waits asks nothing more: one question at a time,
// never one modal loop on another.
TEST_F(AppDelegateTest, AnUpdateQuestionIsNotAskedAgainWhileOneIsOpen) {
  TestHttpServer server;
  const QByteArray feed = update_test::appcastFeed(
      {{QStringLiteral("58"), QStringLiteral("2.1.0"), QStringLiteral("https://updates.example/p.tar.xz"),
        QStringLiteral("4096"), QString::fromLatin1(QByteArray(64, 'k').toBase64())}});
  server.script = [&feed](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, feed, {}, false}; };
  QUrl address = server.base();
  address.setPath(QStringLiteral("/appcast.xml"));
  tessivo::HttpClient client;
  TQUpdater updater({address, std::chrono::hours(24), QStringLiteral("2.1.0.57"), &client});
  AppDelegate::Environment env = environment();
  env.updater = &updater;
  AppDelegate& d = make(std::move(env));
  d.connectUpdater();

  int deepest = 0;
  bool secondAsked = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    deepest = std::max(deepest, tessivo::modalSessionDepth());
    QWidget* window = tessivo::modalWindow();
    if (!window) return;
    if (!secondAsked) {
      // The first question is up: the next check runs while it waits.
      secondAsked = true;
      updater.checkForUpdatesInBackground();
      return;
    }
    if (updater.checking()) return;
    if (auto* close = window->findChild<QPushButton*>(QStringLiteral("rightButton"))) close->click();
  });
  poll.start();
  updater.checkForUpdatesInBackground();
  ASSERT_TRUE(pumpUntil([&] { return secondAsked && server.requests.size() == 2 && !updater.checking() &&
                                     tessivo::modalSessionDepth() == 0; }, 20s));
  EXPECT_EQ(deepest, 1);
}

TEST_F(AppDelegateTest, ReopenShowsTheSignInWindowOrFadesTheMainWindowInWithItsPreview) {
  AppDelegate& d = make();
  TQSingleInstance first((root_ / "rt").c_str());
  ASSERT_EQ(first.claim(), TQSingleInstance::Role::primary);
  d.attach(first);
  TQSingleInstance second((root_ / "rt").c_str());
  ASSERT_EQ(second.claim(), TQSingleInstance::Role::secondary);

  // Signed out: the sign-in window.
  ASSERT_TRUE(second.forward(std::nullopt));
  ASSERT_TRUE(pumpUntil([&] { return d.loginWindowController().window()->isVisible(); }));

  // Signed in: the hidden main window fades in and its preview runs again.
  signedIn();
  auto* panel = qobject_cast<TQMainRightPanelView*>(d.mainViewController()->rightPanelView());
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->cameraSession(), nullptr);
  panel->cameraSession()->stopRunning();
  d.mainWindowController()->hide();
  ASSERT_TRUE(second.forward(std::nullopt));
  ASSERT_TRUE(pumpUntil([&] { return d.mainWindowController()->isVisible() && panel->cameraSession()->isRunning(); }));
  // The sign-in window faded out at the sign-in.
  EXPECT_TRUE(pumpUntil([&] { return !d.loginWindowController().window()->isVisible(); }));
}

TEST_F(AppDelegateTest, StatusItemWhereATrayIsAndTheMenuEitherWay) {
  for (bool tray : {false, true}) {
    SCOPED_TRACE(tray);
    AppDelegate::Environment env = environment();
    env.trayAvailable = [tray] { return tray; };
    AppDelegate& d = make(std::move(env));
    d.setupStatusItem();
    EXPECT_EQ(d.appMenuItem()->text(), "Tessivo");
    ASSERT_NE(d.mainMenu(), nullptr);
    EXPECT_EQ(d.mainMenu()->actions().count(d.logoutMenuItem()), 1);
    EXPECT_EQ(d.mainMenu()->actions().count(d.quitMenuItem()), 1);
    EXPECT_EQ(d.quitMenuItem()->text(), tessivo::localized("quit"));
    EXPECT_EQ(d.statusItem() != nullptr, tray);
    if (d.statusItem()) {
      EXPECT_EQ(d.statusItem()->contextMenu(), d.mainMenu());
      EXPECT_FALSE(d.statusItem()->icon().isNull());
    }
    EXPECT_EQ(AppDelegate::shared(), &d);
    delegate_.reset();
    EXPECT_EQ(AppDelegate::shared(), nullptr);
  }
}

TEST_F(AppDelegateTest, WithoutAnAccountServiceTheStartGoesStraightToTheMainWindowWithoutSignOut) {
  const struct {
    const char* what;
    bool accountService;
  } cases[] = {{"local use", false}, {"an account service named", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppDelegate::Environment env = environment();
    if (!c.accountService) env.login.deployment = tessivo::Deployment{};
    AppDelegate& d = make(std::move(env));
    EXPECT_EQ(d.localUse(), !c.accountService);
    d.applicationDidFinishLaunching();
    if (c.accountService) {
      EXPECT_TRUE(d.loginWindowController().window()->isVisible());
      EXPECT_EQ(d.mainViewController(), nullptr);
      ASSERT_NE(d.logoutMenuItem(), nullptr);
      EXPECT_EQ(d.mainMenu()->actions().count(d.logoutMenuItem()), 1);
    } else {
      ASSERT_NE(d.mainViewController(), nullptr);
      EXPECT_TRUE(d.mainWindowController()->isVisible());
      EXPECT_FALSE(d.loginWindowController().window()->isVisible());
      EXPECT_FALSE(d.userInfo().has_value());
      // Nobody to sign out: neither the menu nor the about page offers it, and asking does nothing.
      EXPECT_EQ(d.logoutMenuItem(), nullptr);
      EXPECT_EQ(d.mainMenu()->actions().count(d.quitMenuItem()), 1);
      d.mainViewController()->showContent(TQItemType::about);
      auto* signOut = d.mainWindowController()->findChild<QPushButton*>(QStringLiteral("logoutButton"));
      ASSERT_NE(signOut, nullptr);
      EXPECT_TRUE(signOut->isHidden());
      d.logout();
      pumpFor(100ms);
      EXPECT_NE(d.mainViewController(), nullptr);
      EXPECT_FALSE(d.loginWindowController().window()->isVisible());
    }
    delegate_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AppDelegateTest, WithATrayClosingTheMainWindowHidesItAndTheMenuBringsItBack) {
  AppDelegate::Environment env = environment();
  env.trayAvailable = [] { return true; };
  AppDelegate& d = make(std::move(env));
  d.setupStatusItem();
  signedIn();
  ASSERT_NE(d.statusItem(), nullptr);
  EXPECT_TRUE(dialog_test::requestClose(d.mainWindowController(), false));
  pumpFor(100ms);
  EXPECT_FALSE(d.mainWindowController()->isVisible());
  EXPECT_EQ(terminations_, 0);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  ASSERT_NE(d.mainViewController(), nullptr);
  d.appMenuItem()->trigger();
  EXPECT_TRUE(pumpUntil([&] { return d.mainWindowController()->isVisible(); }, 20s));
}

TEST_F(AppDelegateTest, ClosingTheSignInWindowEndsTheRunAtOnce) {
  AppDelegate& d = make();
  d.showSignInWindow();
  ASSERT_TRUE(d.loginWindowController().window()->isVisible());
  EXPECT_FALSE(dialog_test::requestClose(d.loginWindowController().window(), false));
  EXPECT_TRUE(pumpUntil([&] { return terminations_ == 1; }, 20s));
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

// The application's own quit closes every window: nothing refuses it, also without a tray.
TEST_F(AppDelegateTest, TheApplicationsOwnCloseOfItsWindowsIsNoQuitRequest) {
  AppDelegate& d = signedIn();
  EXPECT_TRUE(d.mainWindowController()->close());
  pumpFor(100ms);
  EXPECT_EQ(terminations_, 0);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

// Google sign-in handed over by a later start: the account service and the provider are local.
class AppDelegateURLTest : public AppDelegateTest {
 protected:
  AppDelegate& makeWithGoogle() {
    account_.script = [](const RecordedHttpRequest& request) {
      ScriptedHttpAnswer answer;
      answer.body = request.path() == "/api/checkEmailExisted"
                        ? QByteArray("<response><status>SUCCESS</status><account><exists>YES</exists></account></response>")
                        : QByteArray("<response><status>SUCCESS</status><username>ada</username>"
                                     "<email>ada@example.com</email></response>");
      return answer;
    };
    service_ = std::make_unique<QUserService>(QServiceAddresses{account_.base(), std::nullopt}, QDeviceInfo{}, client_,
                                              std::nullopt);
    AppDelegate::Environment env = environment();
    env.login.userService = service_.get();
    env.login.httpClient = &client_;
    tessivo::Deployment deployment;
    deployment.accountService = account_.base();
    deployment.googleIssuer = provider_.issuer();
    deployment.googleClientId = FakeOidcProvider::kClientId;
    deployment.googleClientSecret = FakeOidcProvider::kClientSecret;
    env.login.deployment = deployment;
    env.login.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    return make(std::move(env));
  }
  // Starts a Google sign-in; the redirect the browser would hand to a second start.
  QUrl startGoogleSignIn(AppDelegate& d) {
    const std::size_t before = opened_.size();
    d.loginWindowController().window();
    d.loginWindowController().googleButton()->click();
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return opened_.size() == before + 1; }));
    if (opened_.size() != before + 1) return {};
    const QUrlQuery asked(opened_.back());
    provider_.lastChallenge = asked.queryItemValue("code_challenge", QUrl::FullyDecoded);
    provider_.lastRedirectUri = asked.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    QUrl handed(tessivo::reversedClientScheme(FakeOidcProvider::kClientId) + ":/oauthredirect");
    handed.setQuery(QUrlQuery{{"code", FakeOidcProvider::kCode}, {"state", asked.queryItemValue("state")}});
    return handed;
  }

  TestHttpServer account_;
  FakeOidcProvider provider_;
  tessivo::HttpClient client_;
  std::unique_ptr<QUserService> service_;
  std::vector<QUrl> opened_;
};

TEST_F(AppDelegateURLTest, AURLWhileSignedOutResumesThePendingSignInAndIsIgnoredOnceSignedIn) {
  AppDelegate& d = makeWithGoogle();
  const QUrl handed = startGoogleSignIn(d);
  ASSERT_TRUE(handed.isValid());
  // Texts that are no URL, or too long, change nothing.
  for (const QString& bad : {QString("not a url"), QString(), handed.toString() + "&pad=" + QString(9000, 'a')}) {
    d.handleURLEvent(bad);
  }
  pumpFor(100ms);
  EXPECT_EQ(provider_.tokenRequests, 0);

  d.handleURLEvent(handed.toString(QUrl::FullyEncoded));
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return d.mainViewController() != nullptr; }));
  EXPECT_EQ(provider_.tokenRequests, 1);
  ASSERT_TRUE(d.userInfo().has_value());

  // Signed in: a sign-in redirect, even a pending flow's own, is ignored.
  const QUrl again = startGoogleSignIn(d);
  d.handleURLEvent(again.toString(QUrl::FullyEncoded));
  pumpFor(300ms);
  EXPECT_EQ(provider_.tokenRequests, 1);
  // The flow still waits for it: the URL was not consumed.
  EXPECT_TRUE(d.loginWindowController().resumeAuthorizationFlow(again));
}

// ---------------------------------------------------------------- the program

class AppProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    env_ = privateProgramEnvironment(home_.path());
    // A deployment that names an account service (nothing answers there): the start shows the
    // sign-in window.
    QFile deployment(home_.path() + "/deployment.json");
    ASSERT_TRUE(deployment.open(QIODevice::WriteOnly));
    deployment.write(R"({"accountService": "http://127.0.0.1:9"})");
    deployment.close();
    env_.insert("TESSIVO_DEPLOYMENT_FILE", deployment.fileName());
  }
  void TearDown() override {
    for (auto& p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
  }
  QProcess& start(const QStringList& arguments, bool answerDialogs = false, const QString& program = programUnderTestPath()) {
    processes_.push_back(std::make_unique<QProcess>());
    QProcess& p = *processes_.back();
    QProcessEnvironment env = env_;
    if (answerDialogs) env.insert("TESSIVO_TEST_ANSWER_DIALOGS", "1");
    p.setProcessEnvironment(env);
    // One stream, in the order written: the console log and the answered dialogs.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForStarted(10000));
    return p;
  }
  // The application log written so far (every file of the log folder but the engine's).
  QString appLog() const {
    const QDir folder(home_.path() + "/.local/state/Tessivo/logs");
    QString text;
    for (const QString& name : folder.entryList({"*.log"}, QDir::Files, QDir::Name)) {
      if (name.endsWith("_ue.log")) continue;
      QFile file(folder.filePath(name));
      if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
  }
  // The texts of the dialogs the program answered itself, each after the output lines before it.
  static QStringList dialogLines(const QStringList& output) {
    QStringList lines;
    for (const QString& line : output) {
      if (line.startsWith("dialog: ")) lines.push_back(line.mid(8));
    }
    return lines;
  }
  static QStringList outputLines(QProcess& p) { return QString::fromUtf8(p.readAllStandardOutput()).split('\n'); }

  QTemporaryDir home_;
  QProcessEnvironment env_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(AppProgramTest, ASecondStartHandsOverAReopenAfterItsNoticeAndTheFirstEndsOnATerminationSignal) {
  QProcess& first = start({});
  ASSERT_TRUE(pumpUntil([&] { return appLog().contains("Started: sign-in window shown"); }, 60s))
      << first.readAllStandardOutput().toStdString();
  const QString anotherCopy = tessivo::localized("another_copy_running", {QStringLiteral("Tessivo")});
  const struct {
    QStringList arguments;
    int notices;  // dialogs before "another copy is running"
  } cases[] = {{{}, 0},         {{"--mode", "0"}, 1}, {{"--mode", "-5"}, 1}, {{"--mode", "1"}, 1},
               {{"--mode", "7"}, 0}, {{"--mode", "x"}, 0}, {{"--mode"}, 0}};
  int reopens = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess& second = start(c.arguments, true);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QStringList dialogs = dialogLines(outputLines(second));
    ASSERT_EQ(dialogs.size(), c.notices + 1) << dialogs.join(" | ").toStdString();
    EXPECT_EQ(dialogs.back(), anotherCopy);
    ++reopens;
    EXPECT_TRUE(pumpUntil([&] { return appLog().count("Reopen requested") >= reopens; }, 20s));
  }
  // The first shows no dialog of its own and ends on the signal.
  ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(appLog().contains("Quit: the run ends"));
}

// What the start logs before the log folder is known reaches the log, first and in its order:
// the arguments, and why updates are not configured (the program runs from the build tree).
TEST_F(AppProgramTest, TheStartsFirstLinesReachTheLog) {
  QProcess& app = start({"--mode", "7"});
  ASSERT_TRUE(pumpUntil([&] { return appLog().contains("Started: sign-in window shown"); }, 60s))
      << app.readAllStandardOutput().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  ASSERT_TRUE(app.waitForFinished(30000));
  const QString log = appLog();
  const qsizetype arguments = log.indexOf("Start app with arguments [\"" + programUnderTestPath() + "\", \"--mode\", \"7\"]");
  const qsizetype updates = log.indexOf("Updates are not configured: ");
  const qsizetype started = log.indexOf("Started: sign-in window shown");
  EXPECT_GE(arguments, 0) << log.toStdString();
  EXPECT_GT(updates, arguments) << log.toStdString();
  EXPECT_GT(started, updates) << log.toStdString();
}

// A benchmark-only start runs the benchmark program beside the executable: the application is
// linked into a folder of its own, beside a scripted benchmark that records its process id.
class AppBenchmarkProgramTest : public AppProgramTest {
 protected:
  // The application's path beside a benchmark running `body` (sh).
  QString applicationBeside(const QString& body) {
    const QString root = home_.path() + "/app";
    EXPECT_TRUE(QDir().mkpath(root + "/bin"));
    for (const char* shared : {"lib", "share"}) {
      EXPECT_TRUE(QFile::link(QStringLiteral(TESSIVO_BINARY_DIR "/") + shared, root + "/" + shared));
    }
    const QString program = root + "/bin/Tessivo";
    if (::link(programUnderTestPath().toLocal8Bit().constData(), program.toLocal8Bit().constData()) != 0) {
      EXPECT_TRUE(QFile::copy(programUnderTestPath(), program));
    }
    QFile script(root + "/bin/linpack_cd64");
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho $$ > '" + pidFile() + "'\n" + body + "\n").toUtf8());
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile input(root + "/bin/lininput");
    EXPECT_TRUE(input.open(QIODevice::WriteOnly));
    input.write("100 100 1 4\n");
    return program;
  }
  QString pidFile() const { return home_.path() + "/benchmark.pid"; }
  // The benchmark's process id once it runs; 0 when it did not start.
  pid_t benchmarkPid() {
    QFile pid(pidFile());
    if (!pumpUntil([&] { return pid.exists() && pid.size() > 0; }, 60s) || !pid.open(QIODevice::ReadOnly)) return 0;
    return static_cast<pid_t>(pid.readAll().trimmed().toLongLong());
  }
  QByteArray settings() const {
    QFile file(home_.path() + "/.config/Tessivo/settings.json");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(AppBenchmarkProgramTest, ABenchmarkOnlyStartStoresTheClassAndEndsAlsoBesideARunningInstance) {
  QProcess& first = start({});
  ASSERT_TRUE(pumpUntil([&] { return appLog().contains("Started: sign-in window shown"); }, 60s));
  const char* rows =
      "printf '1000   1000   4      1.000      30.0000  1.5e-12    3.2e-02     pass\\n'\n"
      "printf '1000   1000   4      1.200      20.0000  1.5e-12    3.2e-02     pass\\n'\n"
      "exec sleep 60";
  QProcess& app = start({"--mode", "2"}, false, applicationBeside(rows));
  ASSERT_TRUE(app.waitForFinished(60000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardOutput().toStdString();
  const QJsonObject stored = QJsonDocument::fromJson(settings()).object();
  EXPECT_EQ(stored["fps"].toObject()["value"].toInt(), 20) << settings().toStdString();
  // No hand-over: the running instance got no reopen.
  EXPECT_FALSE(appLog().contains("Reopen requested"));
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(AppBenchmarkProgramTest, ATerminationSignalDuringABenchmarkOnlyStartStopsTheBenchmark) {
  QProcess& app = start({"--mode", "2"}, false, applicationBeside("exec sleep 60"));
  const pid_t child = benchmarkPid();
  ASSERT_GT(child, 0) << app.readAllStandardOutput().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  ASSERT_TRUE(app.waitForFinished(30000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  // The child was stopped and reaped by the application: it is gone, not left running.
  EXPECT_TRUE(pumpUntil([&] { return ::kill(child, 0) != 0; }, 10s));
  // Cancelled, not measured: no class stored.
  EXPECT_FALSE(settings().contains("\"fps\""));
}

TEST_F(AppProgramTest, ANoticeComesBeforeTheNormalStart) {
  const struct {
    QStringList arguments;
    int notices;
  } cases[] = {{{"--mode", "1"}, 1}, {{"--mode", "-5"}, 1}, {{"--mode", "x"}, 0}, {{"--mode"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess& app = start(c.arguments, true);
    ASSERT_TRUE(pumpUntil([&] { return appLog().contains("Started: sign-in window shown"); }, 60s));
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
    const QStringList output = outputLines(app);
    EXPECT_EQ(dialogLines(output).size(), c.notices);
    // The notice was answered before the start went on.
    const auto started = std::find_if(output.begin(), output.end(),
                                      [](const QString& line) { return line.contains("Started: sign-in window shown"); });
    ASSERT_NE(started, output.end());
    EXPECT_EQ(dialogLines(QStringList(output.begin(), started)).size(), c.notices);
    QDir(home_.path() + "/.local/state/Tessivo/logs").removeRecursively();
  }
}

}  // namespace app_delegate_test
