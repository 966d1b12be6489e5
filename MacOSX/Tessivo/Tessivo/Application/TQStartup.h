// The application's start-up steps that run before any window: the logs and the language.
#pragma once

#include <QtCore/QString>

namespace tessivo {

// Sets up the application log and the extraction library's log, then restores the interface
// language ("en" when none is stored) and writes it back so the setting exists from the first
// start on. Returns the language.
QString startLogsAndLanguage();

}  // namespace tessivo
