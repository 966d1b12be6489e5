// The application's start-up steps that run before any window: the logs, the language and the
// theme.
#pragma once

#include <QtCore/QString>

namespace tessivo {

// Sets up the application log and the extraction library's log, then restores the interface
// language ("en" when none is stored) and writes it back so the setting exists from the first
// start on. Returns the language.
QString startLogsAndLanguage();

// Hands the stored "theme" setting ("light" when none is stored) to the style manager, before
// anything is drawn: the theme is read once, at the first use of the styles. Returns the name.
QString applyStoredTheme();

}  // namespace tessivo
