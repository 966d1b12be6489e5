// Both logs of the application in $XDG_STATE_HOME/Tessivo/logs, named by the start minute.
#include "Services/LogHelper.h"

#include <QtCore/QDir>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>

#include "Helpers/HexColor.h"
#include "Services/ApplicationLog.h"
#include "vmo_api.h"

namespace {

QString logHelperStateHome() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  if (xdg.startsWith(QLatin1Char('/'))) return xdg;
  const QString home = qEnvironmentVariable("HOME");
  // No home known: the temporary folder is the base, as on a system without a Library folder.
  if (!home.startsWith(QLatin1Char('/'))) return QDir::tempPath();
  return home + QStringLiteral("/.local/state");
}

}  // namespace

LogHelper::Files LogHelper::filesFor(const QDateTime& now) {
  Files f;
  f.folder = logHelperStateHome() + QStringLiteral("/Tessivo/logs");
  const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH-mm"));
  f.appLog = f.folder + QLatin1Char('/') + stamp + QStringLiteral(".log");
  f.engineLog = f.folder + QLatin1Char('/') + stamp + QStringLiteral("_ue.log");
  return f;
}

LogHelper::Files LogHelper::setUp(const QDateTime& now) {
  const Files f = filesFor(now);
  const bool folderMade = QDir().mkpath(f.folder);

  // The extraction library copies the name during the call.
  char* engineLog = tessivo::copyCString(f.engineLog);
  if (engineLog != nullptr) {
    vmo_extractor_init_logging(engineLog);
    std::free(engineLog);
  }

  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (folderMade) {
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(f.appLog.toStdString(), false));
    } catch (const std::exception&) {
      // The console still gets every line; the error is logged below.
    }
  }
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  const bool fileOpened = sinks.size() == 2;
  tessivo::applog::setDestinations(std::move(sinks));
  // Reported once a destination exists, rather than lost.
  if (!folderMade) {
    TQ_APPLOG(error, "Create log folder fail " + f.folder.toStdString());
  } else if (!fileOpened) {
    TQ_APPLOG(error, "Cannot open the log file " + f.appLog.toStdString());
  }
  return f;
}

void LogHelper::logRegister() {
  static std::once_flag once;
  std::call_once(once, [] { setUp(QDateTime::currentDateTime()); });
}
