// The desktop application's entry point: the start action, the single-instance rule, then the logs
// and the language. The windows come with the application delegate.
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <optional>

#include "Application/TQSingleInstance.h"
#include "Application/TQStartAction.h"
#include "Application/TQStartup.h"
#include "Services/ApplicationLog.h"
#include "Services/QLogService.h"
#include "Services/VLBenchmarkUtils.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessivo"));
  QApplication::setOrganizationName(QStringLiteral("Tessivo"));
  const QStringList arguments = QCoreApplication::arguments();
  // Before the log has its destinations, as the start has always been written.
  TQ_APPLOG(debug, "Start app with arguments " + tessivo::argumentsForLog(arguments).toStdString());

  const tessivo::TQStartAction action = tessivo::startActionFromArguments(arguments);
  if (action == tessivo::TQStartAction::benchmarkOnly) {
    VLBenchmarkUtils::shared().benchmark([](VLFPS) { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    return QApplication::exec();
  }
  tessivo::showStartNotice(action);

  TQSingleInstance instance;
  if (instance.claim() == TQSingleInstance::Role::secondary) {
    std::optional<QUrl> url;
    for (qsizetype i = 1; i < arguments.size() && !url; ++i) url = TQSingleInstance::urlFromArgument(arguments[i]);
    instance.forward(url);
    tessivo::showAnotherCopyRunning();
    return 0;
  }

  tessivo::startLogsAndLanguage();
  QLogService::installAsMetricsSink();
  return 0;
}
