// Log facade.
#include "utils/log.h"

namespace vmo::log {

// Plain forwards that keep no state and check no argument, so the logging library alone decides
// what each call does.
void InitLogging(const std::string& path) { vmo::logapi::InitLogging(path); }
void SetSeverityAll(severity_level level) { vmo::logapi::SetSeverityAll(level); }
void SetSeverityComponent(const std::string& component, severity_level level) {
  vmo::logapi::SetSeverityComponent(component, level);
}
void LogToStdout(severity_level level) { vmo::logapi::LogToStdout(level); }

}  // namespace vmo::log
