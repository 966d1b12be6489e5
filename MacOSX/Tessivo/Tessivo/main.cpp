// The desktop application's entry point: the command line, the start action, the single-instance
// rule, then the application delegate's start (logs, language, status item, sign-in window).
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <memory>
#include <optional>
#include <utility>

#include "Application/AppDelegate.h"
#include "Application/TQCommandLine.h"
#include "Application/TQSingleInstance.h"
#include "Application/TQStartAction.h"
#include "Application/TQStartup.h"
#include "Application/TQTerminationSignal.h"
#include "Application/VLBenchmarkUtils.h"
#include "Services/ApplicationLog.h"
#include "Services/VLInstallUtils.h"
#include "VirtualCamera/TQVirtualCamera.h"

#ifdef TESSIVO_TEST_HOOKS
#include <QtCore/QHash>
#include <QtCore/QRect>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <cstdio>
#include <string>
#include <vector>

#include "UI/Base/VLModalSession.h"
#include "UI/Styles/VLAttributedText.h"

namespace {

// Test builds only, and only with TESSIVO_TEST_ANSWER_DIALOGS=1: every modal dialog is answered
// at once (its right button, or the message box's OK) and its text printed on standard error as
// "dialog: <text>", so a process test sees which dialogs came and in what order.
void answerDialogsForTests(QApplication& app) {
  if (qEnvironmentVariable("TESSIVO_TEST_ANSWER_DIALOGS") != QLatin1String("1")) return;
  auto* timer = new QTimer(&app);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto report = [](const QString& text) {
      std::fprintf(stderr, "dialog: %s\n", text.toUtf8().constData());
      std::fflush(stderr);
    };
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      report(box->text());
      box->accept();
      return;
    }
    QWidget* window = tessivo::modalWindow();
    auto* button = window ? window->findChild<QPushButton*>(QStringLiteral("rightButton")) : nullptr;
    if (button == nullptr) return;
    auto* label = window->findChild<VLAttributedLabel*>();
    report(label ? label->stringValue() : QString());
    button->click();
  });
  timer->start(20);
}

// Test builds only: TESSIVO_TEST_RECORDED_CAMERA=<recording> offers one camera, under a name the
// camera filter knows, that the engine plays from the recording once chosen.
void offerRecordedCameraForTests(AppDelegate::Environment& env) {
  const QString recording = qEnvironmentVariable("TESSIVO_TEST_RECORDED_CAMERA");
  if (recording.isEmpty()) return;
  TQVirtualCamera::shared()->setRecordingPath(recording.toStdString());
  env.mainWindow.cameraNames = [] { return std::vector<std::string>{"HD Pro Webcam C920"}; };
}

// Test builds only: TESSIVO_TEST_REPORT_WIDGETS=<name>,<name>... prints where each shown widget of
// those names is on the screen, as "widget: <name> <x> <y> <width> <height>", whenever that changes.
void reportWidgetsForTests(QApplication& app) {
  const QStringList names = qEnvironmentVariable("TESSIVO_TEST_REPORT_WIDGETS").split(',', Qt::SkipEmptyParts);
  if (names.isEmpty()) return;
  auto* timer = new QTimer(&app);
  QObject::connect(timer, &QTimer::timeout, [names, last = QHash<QString, QRect>()]() mutable {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      for (const QString& name : names) {
        QWidget* widget = window->objectName() == name ? window : window->findChild<QWidget*>(name);
        if (!widget || !widget->isVisible()) continue;
        const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        if (last.value(name) == area) continue;
        last.insert(name, area);
        std::fprintf(stderr, "widget: %s %d %d %d %d\n", name.toUtf8().constData(), area.x(), area.y(), area.width(),
                     area.height());
        std::fflush(stderr);
      }
    }
  });
  timer->start(100);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  // "--help" and "--version" need no display: answered before Qt starts.
  {
    QStringList given;
    for (int i = 0; i < argc; ++i) given.push_back(QString::fromLocal8Bit(argv[i]));
    if (const int status = tessivo::answerCommandLine(tessivo::parseCommandLine(given, true)); status >= 0)
      return status;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessivo"));
  QApplication::setOrganizationName(QStringLiteral("Tessivo"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt has taken its own options: what is left must be ours.
  const QStringList arguments = QCoreApplication::arguments();
  if (const int status = tessivo::answerCommandLine(tessivo::parseCommandLine(arguments, false)); status >= 0)
    return status;
  // The log folder is known only once the start has gone further; its lines wait for it.
  tessivo::applog::holdLinesUntilStarted();
  TQ_APPLOG(debug, "Start app with arguments " + tessivo::argumentsForLog(arguments).toStdString());
#ifdef TESSIVO_TEST_HOOKS
  answerDialogsForTests(app);
  reportWidgetsForTests(app);
#endif

  // A termination signal before the delegate exists: a running benchmark is stopped, an open
  // notice ends with the run.
  TQTerminationSignal termination;
  bool stopping = false;
  bool benchmarking = false;
  const QMetaObject::Connection early =
      QObject::connect(&termination, &TQTerminationSignal::terminationRequested, &app, [&] {
        stopping = true;
        if (benchmarking) VLBenchmarkUtils::shared().cancel();
        QCoreApplication::exit(0);
      });

  // The stored theme, before the first window takes its styles.
  tessivo::applyStoredTheme();
  const tessivo::TQStartAction action = tessivo::startActionFromArguments(arguments);
  if (action == tessivo::TQStartAction::benchmarkOnly) {
    benchmarking = true;
    VLBenchmarkUtils::shared().benchmark([](VLFPS) { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    return stopping ? 0 : QApplication::exec();
  }
  tessivo::showStartNotice(action);
  if (stopping) return 0;

  TQSingleInstance instance;
  if (instance.claim() == TQSingleInstance::Role::secondary) {
    std::optional<QUrl> url;
    for (qsizetype i = 1; i < arguments.size() && !url; ++i) url = TQSingleInstance::urlFromArgument(arguments[i]);
    instance.forward(url);
    tessivo::showAnotherCopyRunning();
    return 0;
  }

  // Only one instance gets here: no installation of another runs beside this start.
  VLInstallUtils::removeInterruptedInstalls(VLInstallUtils::installPrefix());

  int status = 0;
  {
    QObject::disconnect(early);
    AppDelegate::Environment environment;
#ifdef TESSIVO_TEST_HOOKS
    offerRecordedCameraForTests(environment);
#endif
    AppDelegate delegate(std::move(environment));
    delegate.attach(instance);
    delegate.attach(termination);
    delegate.applicationDidFinishLaunching();
    if (!delegate.terminated()) status = QApplication::exec();
  }
  // Windows let go of during the run are deleted later: the loop that would have is over.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The engine's threads end while the application still exists.
  TQVirtualCamera::destroy();
  return status;
}
