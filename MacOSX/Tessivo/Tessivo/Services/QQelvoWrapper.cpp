// Engine log lines into the application log; usage records kept per client application and
// passed to the metrics client.
#include "Services/QQelvoWrapper.h"

#include <mutex>

#include "Services/ApplicationLog.h"
#include "vmolog.h"

namespace {

// Routes the engine's log lines to the application log, or to this logger while that has no
// destination, and forwards its usage calls to an installed sink. A single mutex guards the table
// of open records and the sink pointer. Calls that change records update the table first, then
// release the mutex and call the sink, so the table is right even with no sink installed.
vmo::logapi::Logger gQQelvoWrapperLog("Tessivo");

struct QQelvoRecords {
  std::mutex mu;
  std::map<std::string, std::string> open;
  std::shared_ptr<QQelvoMetricsSink> sink;
};

// A local static is built at first use and its construction is thread-safe, so calls from any
// thread, even during start-up, find it ready.
QQelvoRecords& qqelvoRecords() {
  static QQelvoRecords r;
  return r;
}

// Returns a shared copy, so the caller can use the sink without holding the mutex, and the sink
// stays alive through that call even if another thread replaces it.
std::shared_ptr<QQelvoMetricsSink> qqelvoSink() {
  std::lock_guard lk(qqelvoRecords().mu);
  return qqelvoRecords().sink;
}

// "/src/cam/device.cc" gives "device.cc"; a path without a slash comes back whole, and null gives
// an empty text. The result points into the caller's text.
const char* qqelvoBaseName(const char* path) {
  const char* base = path ? path : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

void qqelvoLog(tessivo::applog::Level level, const std::string& message, const char* filePath, const char* function,
               int line) {
  const std::string method = tessivo::applog::shortMethodName(function ? function : "");
  if (tessivo::applog::hasDestinations()) {
    tessivo::applog::write(level, message, filePath, method.c_str(), line);
    return;
  }
  VMOLOG(gQQelvoWrapperLog, static_cast<int>(level),
         qqelvoBaseName(filePath) << ":" << line << " " << method << " " << message);
}

}  // namespace

void QQelvoWrapper::logVerbose(const std::string& message, const char* filePath, const char* function, int line) {
  qqelvoLog(tessivo::applog::Level::verbose, message, filePath, function, line);
}

void QQelvoWrapper::logDebug(const std::string& message, const char* filePath, const char* function, int line) {
  qqelvoLog(tessivo::applog::Level::debug, message, filePath, function, line);
}

void QQelvoWrapper::logInfo(const std::string& message, const char* filePath, const char* function, int line) {
  qqelvoLog(tessivo::applog::Level::info, message, filePath, function, line);
}

void QQelvoWrapper::logWarning(const std::string& message, const char* filePath, const char* function, int line) {
  qqelvoLog(tessivo::applog::Level::warning, message, filePath, function, line);
}

void QQelvoWrapper::logError(const std::string& message, const char* filePath, const char* function, int line) {
  qqelvoLog(tessivo::applog::Level::error, message, filePath, function, line);
}

void QQelvoWrapper::metricWithEventName(const std::string& eventName, const QQelvoMetricParams& params) {
  if (auto sink = qqelvoSink()) sink->metric(eventName, params);
}

// The inner block ends the lock before qqelvoSink takes the same mutex; std::mutex is not
// recursive, so holding it across that call would deadlock. Adding a known name overwrites its
// camera.
void QQelvoWrapper::addSystemMetrictWithAppName(const std::string& appName, const std::string& camera) {
  {
    std::lock_guard lk(qqelvoRecords().mu);
    qqelvoRecords().open[appName] = camera;
  }
  if (auto sink = qqelvoSink()) sink->addSystemMetric(appName, camera);
}

void QQelvoWrapper::removeSystemMetrictWithAppName(const std::string& appName) {
  {
    std::lock_guard lk(qqelvoRecords().mu);
    qqelvoRecords().open.erase(appName);
  }
  if (auto sink = qqelvoSink()) sink->removeSystemMetric(appName);
}

void QQelvoWrapper::updateCameraWithCamera(const std::string& camera) {
  // An empty name leaves the table unchanged but is still passed on, since the sink may act on it.
  if (!camera.empty()) {
    std::lock_guard lk(qqelvoRecords().mu);
    for (auto& [app, cam] : qqelvoRecords().open) cam = camera;
  }
  if (auto sink = qqelvoSink()) sink->updateCamera(camera);
}

// Gives a copy made under the mutex, so later changes by the engine's threads do not reach the
// caller's map.
std::map<std::string, std::string> QQelvoWrapper::openRecords() {
  std::lock_guard lk(qqelvoRecords().mu);
  return qqelvoRecords().open;
}

void QQelvoWrapper::setMetricsSink(std::shared_ptr<QQelvoMetricsSink> sink) {
  std::lock_guard lk(qqelvoRecords().mu);
  qqelvoRecords().sink = std::move(sink);
}
