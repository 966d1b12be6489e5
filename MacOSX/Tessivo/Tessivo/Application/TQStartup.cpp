// Start-up: logs first, so every later step is recorded.
#include "Application/TQStartup.h"

#include "Services/Localization.h"
#include "Services/LogHelper.h"
#include "Services/TQConfig.h"
#include "UI/Styles/VLStyleManager.h"

namespace tessivo {

QString startLogsAndLanguage() {
  LogHelper::logRegister();
  const TQConfig& settings = TQConfig::sharedOnLocal();
  // The default replaces a missing setting only; a stored text goes on to setLanguage and to the
  // caller as it is.
  const QString language = settings.stored(TQConfig::Key::language).value_or(QStringLiteral("en"));
  settings.store(language, TQConfig::Key::language);
  setLanguage(language);
  return language;
}

QString applyStoredTheme() {
  VLStyleManager::setThemeName(TQConfig::sharedOnLocal().stored(TQConfig::Key::theme).value_or(QStringLiteral("light")));
  // Read back from the manager, so the caller gets the name it holds, not the one handed in.
  return VLStyleManager::themeName();
}

}  // namespace tessivo
