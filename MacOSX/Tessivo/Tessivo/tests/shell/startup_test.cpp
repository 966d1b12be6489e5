// The start-up steps before any window: logs, then the language setting written back.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include "Application/TQStartup.h"
#include "Helpers/Resources.h"
#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "UI/Styles/VLStyleManager.h"
#include "settings_env.h"

namespace {

TEST(Startup, AFreshUserGetsEnglishWrittenBackAndBothLogs) {
  ScopedHome home;
  ASSERT_FALSE(TQConfig::sharedOnLocal().stored(TQConfig::Key::language));
  EXPECT_EQ(tessivo::startLogsAndLanguage(), "en");
  tessivo::applog::setDestinations({});
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(TQConfig::Key::language), QString("en"));
  EXPECT_EQ(tessivo::currentLanguage(), "en");
  const QStringList logs = QDir(home.logFolder()).entryList({"*.log"}, QDir::Files);
  ASSERT_EQ(logs.size(), 2) << logs.join(", ").toStdString();
  EXPECT_TRUE(logs[0].endsWith("_ue.log") != logs[1].endsWith("_ue.log"));
}

TEST(Startup, AStoredLanguageIsKept) {
  ScopedHome home;
  ASSERT_TRUE(TQConfig::sharedOnLocal().store(QString("de"), TQConfig::Key::language));
  EXPECT_EQ(tessivo::startLogsAndLanguage(), "de");
  tessivo::applog::setDestinations({});
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(TQConfig::Key::language), QString("de"));
  tessivo::setLanguage("en");
}

// The theme the styles load at start is the stored one; a stored name that is no plain file stem
// names no file.
TEST(Startup, TheStoredThemeIsTheOneTheStylesLoad) {
  ScopedHome home;
  const QString before = VLStyleManager::themeName();
  EXPECT_EQ(tessivo::applyStoredTheme(), "light");
  // A theme of its own beside the shipped one, for this process only.
  const QString name = QStringLiteral("startup-test-%1").arg(QCoreApplication::applicationPid());
  QFile theme(VLStyleManager::themePath(name));
  ASSERT_TRUE(theme.open(QIODevice::WriteOnly)) << theme.fileName().toStdString();
  theme.write(R"({"Text Styles": {}, "Color Styles": {"White / 100": {"color": "#123456"}}})");
  theme.close();
  ASSERT_TRUE(TQConfig::sharedOnLocal().store(name, TQConfig::Key::theme));
  EXPECT_EQ(tessivo::applyStoredTheme(), name);
  const VLStyleManager loaded(VLStyleManager::themePath(VLStyleManager::themeName()));
  theme.remove();
  EXPECT_EQ(loaded.color(VLColorStyleEnum::white100), QColor(0x12, 0x34, 0x56));
  ASSERT_TRUE(TQConfig::sharedOnLocal().store(QString("../themes/light"), TQConfig::Key::theme));
  EXPECT_EQ(tessivo::applyStoredTheme(), "../themes/light");
  EXPECT_TRUE(VLStyleManager::themePath(VLStyleManager::themeName()).isEmpty());
  VLStyleManager::setThemeName(before);
}

}  // namespace
