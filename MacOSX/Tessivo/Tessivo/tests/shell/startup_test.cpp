// The start-up steps before any window: logs, then the language setting written back.
#include <QtCore/QDir>

#include <gtest/gtest.h>

#include "Application/TQStartup.h"
#include "Helpers/Localization.h"
#include "Services/ApplicationLog.h"
#include "Services/TQConfig.h"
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

}  // namespace
