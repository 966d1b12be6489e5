#include "Application/AppDelegate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#ifndef QT_NO_SESSIONMANAGER
#include <QtGui/QSessionManager>
#endif

#include <utility>

#include "Application/TQSingleInstance.h"
#include "Application/TQStartup.h"
#include "Application/TQTerminationSignal.h"
#include "Helpers/Resources.h"
#include "Services/ApplicationLog.h"
#include "Services/Deployment.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/TQAppcast.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/Preview/TQCameraPreview.h"
#include "UI/Styles/VLStyleManager.h"
#include "UI/Update/TQUpdateAlerts.h"
#include "VirtualCamera/TQVirtualCamera.h"

namespace {

AppDelegate* gAppDelegate = nullptr;

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(Environment{}) {}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  gAppDelegate = this;
  if (!env_.terminate) env_.terminate = [] { QCoreApplication::exit(0); };
  if (!env_.trayAvailable) env_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!env_.updater) env_.updater = &TQUpdater::shared();

  loginWindowController_ = std::make_unique<VLLoginWindowController>(env_.login);
  const tessivo::Deployment& deployment = env_.login.deployment ? *env_.login.deployment : tessivo::Deployment::current();
  localUse_ = !deployment.accountService.has_value();
  connect(loginWindowController_.get(), &VLLoginWindowController::mainWindowRequested, this,
          [this](const QUserInfo& userInfo) {
            userInfo_ = userInfo;
            showMainWindow();
          });
  connect(loginWindowController_.get(), &VLLoginWindowController::signInWindowRequested, this,
          &AppDelegate::showSignInWindow);

  // The application menu's entries, which the status item shows.
  mainMenu_ = std::make_unique<QMenu>();
  appMenuItem_ = mainMenu_->addAction(QStringLiteral("Tessivo"));
  connect(appMenuItem_, &QAction::triggered, this, &AppDelegate::showApplication);
  mainMenu_->addSeparator();
  if (!localUse_) {
    logoutMenuItem_ = mainMenu_->addAction(tessivo::localized(QStringLiteral("sign_out")));
    connect(logoutMenuItem_, &QAction::triggered, this, &AppDelegate::logout);
  }
  quitMenuItem_ = mainMenu_->addAction(tessivo::localized(QStringLiteral("quit")));
  // The standard terminate request: it passes the rule like any other. Its keys (Ctrl+Q) work in
  // the application's windows, which take the action too.
  QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
  if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) quitKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitMenuItem_->setShortcuts(quitKeys);
  connect(quitMenuItem_, &QAction::triggered, this, [] { QCoreApplication::quit(); });

  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
      gui->setQuitOnLastWindowClosed(false);
      connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) applicationDidBecomeActive();
      });
#ifndef QT_NO_SESSIONMANAGER
      // The session's end is a quit request: where other programs use the camera and the session
      // lets us ask, it is held for the question; otherwise its termination signal follows.
      connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (!mainViewController_ || terminating_) return;
        const auto camera = engine();
        if (camera && !camera->apps().empty()) {
          if (!manager.allowsInteraction()) return;
          manager.cancel();
        }
        quit(false);
        manager.release();
      });
#endif
    }
  }
}

AppDelegate::~AppDelegate() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  if (gAppDelegate == this) gAppDelegate = nullptr;
  delete statusItem_;
  mainViewController_ = nullptr;
  mainWindowController_.reset();
}

AppDelegate* AppDelegate::shared() { return gAppDelegate; }

std::shared_ptr<TQVirtualCamera> AppDelegate::engine() const {
  if (env_.engine) return env_.engine;
  // The shared engine is made by the first main window; before that nothing plays.
  return engineMade_ ? TQVirtualCamera::shared() : nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
  tessivo::startLogsAndLanguage();
  // A local user's run sends no usage records: there is nobody to send them for.
  if (!localUse_) QLogService::installAsMetricsSink();
  setupStatusItem();
  if (localUse_) {
    showMainWindow();
    TQ_APPLOG(info, "Started: main window shown for local use");
  } else {
    showSignInWindow();
    TQ_APPLOG(info, "Started: sign-in window shown");
  }
  connectUpdater();
}

void AppDelegate::connectUpdater() {
  // The updater has no dialog of its own: its outcomes come here.
  const QPointer<AppDelegate> self(this);
  TQUpdater::Hooks hooks;
  hooks.noUpdateFound = [self] {
    if (self) self->showNoUpdateAlert();
  };
  hooks.updateFound = [self](const TQAppcastItem& item) {
    if (self) self->showUpdateAlert(item);
  };
  hooks.checkFailed = [self](const QString& errorKey) {
    if (!self) return;
    self->askUpdateQuestion([self, errorKey] {
      tessivo::showUpdateCheckFailedAlert(self->mainViewController_ ? self->mainViewController_->view() : nullptr, errorKey);
    });
  };
  env_.updater->setHooks(std::move(hooks));
  env_.updater->startScheduledChecks();
}

void AppDelegate::showNoUpdateAlert() {
  const QPointer<AppDelegate> self(this);
  askUpdateQuestion([self] { tessivo::showNoUpdateAlert(self->mainViewController_ ? self->mainViewController_->view() : nullptr); });
}

void AppDelegate::showUpdateAlert(const TQAppcastItem& item) {
  const QPointer<AppDelegate> self(this);
  askUpdateQuestion([self, item] {
    tessivo::showUpdateAlert(item, self->mainViewController_ ? self->mainViewController_->view() : nullptr);
  });
}

void AppDelegate::askUpdateQuestion(const std::function<void()>& ask) {
  // Scheduled checks go on while a question (or the update window it opens) waits: their outcomes
  // would stack one modal loop on the other.
  if (updateQuestionOpen_) {
    TQ_APPLOG(info, "An update question is open; a later check's outcome is not asked");
    return;
  }
  const QPointer<AppDelegate> self(this);
  updateQuestionOpen_ = true;
  ask();
  if (self) updateQuestionOpen_ = false;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
    if (applicationShouldTerminate()) return false;
    event->ignore();
    return true;
  }
  // The window manager closes the main window: without a status menu to come back from, that is
  // the quit request; with one the window only hides. Closing the sign-in window is its close
  // button's request either way. The windows the application closes itself while quitting are
  // not requests.
  if (event->type() == QEvent::Close && event->spontaneous() && watched->isWidgetType()) {
    const bool mainWindow = mainWindowController_ && watched == mainWindowController_.get();
    const bool signInWindow = signInWindow_ && watched == signInWindow_;
    if ((mainWindow && statusItem_ == nullptr) || signInWindow) {
      event->ignore();
      // After the event, as the application's own quit request would go.
      QMetaObject::invokeMethod(
          this, [this] {
            if (applicationShouldTerminate()) terminate();
          },
          Qt::QueuedConnection);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool AppDelegate::applicationShouldTerminate() {
  if (!mainViewController_ || terminating_) return true;
  quit(false);
  return false;
}

void AppDelegate::applicationDidBecomeActive() {
  if (mainViewController_) mainViewController_->startPreviewIfNeeded();
}

void AppDelegate::attach(TQSingleInstance& instance) {
  connect(&instance, &TQSingleInstance::reopenRequested, this, &AppDelegate::reopen);
  connect(&instance, &TQSingleInstance::urlReceived, this,
          [this](const QUrl& url) { handleURLEvent(url.toString(QUrl::FullyEncoded)); });
}

void AppDelegate::attach(TQTerminationSignal& termination) {
  connect(&termination, &TQTerminationSignal::terminationRequested, this, &AppDelegate::terminateWithoutAsking);
}

QIcon AppDelegate::statusImage() {
  for (const char* name : {"images/statusImage.svg", "images/statusImage.png"}) {
    const QString path = tessivo::resourcePath(QString::fromLatin1(name));
    if (QFileInfo(path).isFile()) return QIcon(path);
  }
  const QIcon applicationIcon = QApplication::windowIcon();
  if (!applicationIcon.isNull()) return applicationIcon;
  const QColor blue = VLStyleManager::shared().color(VLColorStyleEnum::mainBlue100).value_or(QColor(Qt::blue));
  return tessivo::StyleKitBrevast::imageOfVelmoraLogoWithMainBlue100(blue).toIcon();
}

void AppDelegate::setupStatusItem() {
  if (statusItem_ != nullptr || !env_.trayAvailable()) return;
  statusItem_ = new QSystemTrayIcon(statusImage(), this);
  statusItem_->setToolTip(QStringLiteral("Tessivo"));
  statusItem_->setContextMenu(mainMenu_.get());
  statusItem_->show();
}

void AppDelegate::showMainWindow() {
  loginWindowController_->setVisible(false);
  // A window still fading out from the last sign-out goes now: one main window at a time.
  dropMainWindow();
  TQMainViewController::Environment environment = env_.mainWindow;
  if (!environment.engine) environment.engine = env_.engine;
  if (!environment.quit) environment.quit = [this](bool confirmed) { quit(confirmed); };
  if (!environment.engine) engineMade_ = true;
  mainWindowController_ = std::make_unique<TQMainWindow>(std::move(environment));
  mainWindowController_->addAction(quitMenuItem_);
  mainViewController_ = &mainWindowController_->controller();
  mainWindowController_->setWindowOpacity(1.0);
  mainWindowController_->show();
  mainWindowController_->raise();
  mainWindowController_->activateWindow();
  TQ_APPLOG(info, "Signed in: main window shown");
}

void AppDelegate::dropMainWindow() {
  mainViewController_ = nullptr;
  if (TQMainWindow* window = mainWindowController_.release()) {
    window->hide();
    // Its controller may be inside one of its own calls (a fade's completion).
    window->deleteLater();
  }
}

void AppDelegate::showSignInWindow() {
  signInWindow_ = loginWindowController_->window();
  if (signInWindow_) signInWindow_->addAction(quitMenuItem_);
  loginWindowController_->setVisible(true);
  if (const auto camera = engine(); camera && camera->isPlaying()) camera->stopUE({});
  TQMainViewController* controller = mainViewController_;
  if (controller == nullptr) return;
  if (auto* panel = qobject_cast<TQMainRightPanelView*>(controller->rightPanelView())) {
    if (TQPreviewSession* session = panel->cameraSession(); session && session->isRunning()) session->stopRunning();
  }
  if (controller->hostWindow() == nullptr) {
    dropMainWindow();
    return;
  }
  const QPointer<TQMainWindow> fading = mainWindowController_.get();
  controller->setWindowVisible(false, [this, fading] {
    // A sign-in during the fade has a window of its own by now.
    if (fading && fading == mainWindowController_.get()) dropMainWindow();
  });
  TQ_APPLOG(info, "Signed out: sign-in window shown");
}

void AppDelegate::showApplication() {
  if (!mainViewController_) {
    if (localUse_) {
      showMainWindow();
    } else {
      showSignInWindow();
    }
    return;
  }
  const QPointer<TQMainViewController> controller = mainViewController_;
  controller->setWindowVisible(true, [controller] {
    if (controller) controller->startPreviewIfNeeded();
  });
}

void AppDelegate::reopen() {
  TQ_APPLOG(info, "Reopen requested");
  showApplication();
}

void AppDelegate::quit(bool confirmed) {
  const auto camera = engine();
  if (!confirmed && camera && !camera->apps().empty()) {
    showExitAlert(false);
    return;
  }
  if (camera && camera->isPlaying()) {
    TQ_APPLOG(info, "Quit: stopping the engine first");
    // The completion comes on the engine's thread; the delegate is looked at on the main thread
    // only. The engine's threads end before the application object goes.
    const QPointer<AppDelegate> self(this);
    camera->stopUE([self] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [self] { if (self) self->finishQuit(); }, Qt::QueuedConnection);
    });
    return;
  }
  finishQuit();
}

void AppDelegate::finishQuit() {
  mainViewController_ = nullptr;
  terminate();
}

void AppDelegate::terminate() {
  if (terminated_) return;
  terminated_ = true;
  TQ_APPLOG(info, "Quit: the run ends");
  env_.terminate();
}

void AppDelegate::showExitAlert(bool isLogout) {
  const QPointer<AppDelegate> self(this);
  auto proceed = [self, isLogout] {
    if (!self) return;
    if (isLogout) {
      self->loginWindowController_->logout();
    } else {
      self->quit(true);
    }
  };
  QWidget* parent = mainViewController_ ? mainViewController_->view() : nullptr;
  TQAlertDialog::show(parent, std::nullopt, QStringLiteral("exit_application_alert"),
                      std::make_shared<const TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green,
                                                                         QStringLiteral("quit_anyways"), proceed),
                      std::make_shared<const TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black,
                                                                         QStringLiteral("cancel")));
}

void AppDelegate::logout() {
  // Nobody signed in.
  if (localUse_) return;
  if (const auto camera = engine(); camera && !camera->apps().empty()) {
    showExitAlert(true);
    return;
  }
  // The sign-in window's own sign-out: stored login, form, overlay, per-user settings, then this
  // window again through its request.
  loginWindowController_->logout();
}

void AppDelegate::handleURLEvent(const QString& text) {
  const std::optional<QUrl> url = TQSingleInstance::urlFromArgument(text);
  if (!url) {
    TQ_APPLOG(warning, "A handed-over text that is no URL was ignored");
    return;
  }
  if (mainViewController_) {
    TQ_APPLOG(info, "A handed-over URL was ignored: signed in");
    return;
  }
  if (loginWindowController_->currentAuthorizationFlow() == nullptr ||
      !loginWindowController_->resumeAuthorizationFlow(*url)) {
    TQ_APPLOG(info, "A handed-over URL was ignored: no sign-in waits for it");
  }
}

void AppDelegate::terminateWithoutAsking() {
  if (terminating_) return;
  terminating_ = true;
  const QPointer<AppDelegate> self(this);
  TQTerminationSignal::stopEngineThen(engine(), env_.terminationBound, [self] {
    if (self) self->finishQuit();
  });
}
