// The platform library's log facade: forwards unchanged to the logging library.
#pragma once

#include <string>

#include "vmolog.h"

namespace vmo::log {

using severity_level = vmo::logapi::severity_level;

void InitLogging(const std::string& path);
void SetSeverityAll(severity_level level);
void SetSeverityComponent(const std::string& component, severity_level level);
void LogToStdout(severity_level level);

}  // namespace vmo::log
