// Debug lines into the application log; usage records kept per client application.
#include "Services/QQelvoWrapper.h"

#include <mutex>

#include "vmolog.h"

namespace {

vmo::logapi::Logger gQQelvoWrapperLog("Tessivo");

struct Records {
  std::mutex mu;
  std::map<std::string, std::string> open;
};

Records& records() {
  static Records r;
  return r;
}

const char* baseName(const char* path) {
  const char* base = path ? path : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace

void QQelvoWrapper::logDebug(const std::string& message, const char* filePath, const char* function, int line) {
  VMOLOG(gQQelvoWrapperLog, 1, baseName(filePath) << ":" << line << " " << (function ? function : "") << " " << message);
}

void QQelvoWrapper::addSystemMetrictWithAppName(const std::string& appName, const std::string& camera) {
  std::lock_guard lk(records().mu);
  records().open[appName] = camera;
}

void QQelvoWrapper::removeSystemMetrictWithAppName(const std::string& appName) {
  std::lock_guard lk(records().mu);
  records().open.erase(appName);
}

void QQelvoWrapper::updateCameraWithCamera(const std::string& camera) {
  if (camera.empty()) return;
  std::lock_guard lk(records().mu);
  for (auto& [app, cam] : records().open) cam = camera;
}

std::map<std::string, std::string> QQelvoWrapper::openRecords() {
  std::lock_guard lk(records().mu);
  return records().open;
}
