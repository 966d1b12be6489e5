// The application's delegate: the start after the single-instance check (logs, language, status
// item, sign-in window), the order of the sign-in and main windows, the hand-over of a URL or a
// reopen from a later start, and the two ways out of a signed-in run: quitting and signing out.
// Every quit request passes applicationShouldTerminate(), the status menu's Quit and its keys
// (Ctrl+Q) in the application's windows among them. Where the deployment names no account
// service the run is a local user's: straight to the main window, no sign-in, no sign-out. Where
// there is no system tray (and so no status menu), closing the main window is the quit request;
// with one, closing only hides it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Services/QBaseService.h"
#include "UI/MainWindow/TQMainViewController.h"
#include "UI/SignIn/VLLoginWindowController.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class TQMainWindow;
class TQSingleInstance;
class TQTerminationSignal;
class TQUpdater;
struct TQAppcastItem;
class TQVirtualCamera;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // What the delegate reaches outside itself. Every empty member takes its default.
  struct Environment {
    // The camera engine; default TQVirtualCamera::shared(), and only once a main window has made it.
    std::shared_ptr<TQVirtualCamera> engine;
    // The sign-in window's services; default the application's own.
    VLLoginEnvironment login;
    // Each main window is made with this; its engine and quit default to the delegate's.
    TQMainViewController::Environment mainWindow;
    // Ends the application's run; default QCoreApplication::exit(0), which also ends open dialogs.
    std::function<void()> terminate;
    // Whether there is a system tray for the status item; default QSystemTrayIcon's answer.
    std::function<bool()> trayAvailable;
    // The updater whose outcomes the delegate shows; default TQUpdater::shared().
    TQUpdater* updater = nullptr;
    // How long a termination signal waits for the engine before the exit.
    std::chrono::milliseconds terminationBound{3000};
  };

  // One delegate at a time: the latest one made is shared() until it goes.
  AppDelegate();
  explicit AppDelegate(Environment environment, QObject* parent = nullptr);
  ~AppDelegate() override;
  // The application's delegate; none when none exists.
  static AppDelegate* shared();

  // The start after the single-instance check: logs and language, status item, then the sign-in
  // window, or for local use the main window.
  void applicationDidFinishLaunching();
  // No account service is named: nobody signs in, nobody signs out, no usage records go out.
  bool localUse() const { return localUse_; }
  // The quit-request rule: true when the application may end now. Signed in, it runs the
  // unconfirmed quit (which may ask or wait for the engine) and answers false.
  bool applicationShouldTerminate();
  void applicationDidBecomeActive();

  // Reopen messages and URLs from later starts; termination signals.
  void attach(TQSingleInstance& instance);
  void attach(TQTerminationSignal& termination);

  void setupStatusItem();
  void showMainWindow();
  void showSignInWindow();
  void showApplication();
  void reopen();
  void quit(bool confirmed);
  void showExitAlert(bool isLogout);
  void logout();
  // A URL handed over by a later start: resumes a pending Google sign-in while signed out; else,
  // and for a text that is no URL or exceeds 8 KiB, ignored.
  void handleURLEvent(const QString& text);
  // Takes the updater's outcomes and starts its scheduled checks (part of the start).
  void connectUpdater();
  // The updater's outcomes, shown over the main window (the main screen when signed out).
  void showNoUpdateAlert();
  void showUpdateAlert(const TQAppcastItem& item);
  TQUpdater& autoUpdate() const { return *env_.updater; }
  // A termination signal: nobody answers a dialog. Stops the engine and ends the run when it has
  // stopped, or after the bound at the latest.
  void terminateWithoutAsking();

  VLLoginWindowController& loginWindowController() const { return *loginWindowController_; }
  TQMainWindow* mainWindowController() const { return mainWindowController_.get(); }
  // Present while signed in.
  TQMainViewController* mainViewController() const { return mainViewController_; }
  const std::optional<QUserInfo>& userInfo() const { return userInfo_; }
  // Present where a system tray is.
  QSystemTrayIcon* statusItem() const { return statusItem_; }
  QMenu* mainMenu() const { return mainMenu_.get(); }
  QAction* appMenuItem() const { return appMenuItem_; }
  QAction* logoutMenuItem() const { return logoutMenuItem_; }
  QAction* quitMenuItem() const { return quitMenuItem_; }
  // The run was ended (the terminate hook ran).
  bool terminated() const { return terminated_; }

  // The status item's picture: the "statusImage" resource, else the application icon, else the
  // artwork's logo.
  static QIcon statusImage();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<TQVirtualCamera> engine() const;
  void finishQuit();
  void terminate();
  void dropMainWindow();
  // Runs `ask` (a modal update question) unless one is open already.
  void askUpdateQuestion(const std::function<void()>& ask);

  Environment env_;
  std::unique_ptr<VLLoginWindowController> loginWindowController_;
  std::unique_ptr<TQMainWindow> mainWindowController_;
  QPointer<TQMainViewController> mainViewController_;
  std::optional<QUserInfo> userInfo_;
  std::unique_ptr<QMenu> mainMenu_;
  QPointer<QAction> appMenuItem_;
  QPointer<QAction> logoutMenuItem_;
  QPointer<QAction> quitMenuItem_;
  QSystemTrayIcon* statusItem_ = nullptr;
  // The sign-in window once shown: closing it is a quit request.
  QPointer<QWidget> signInWindow_;
  bool localUse_ = false;
  bool engineMade_ = false;
  bool terminating_ = false;
  bool terminated_ = false;
  bool updateQuestionOpen_ = false;
};
