// The settings store's Secret Service backing: strict number texts, records, and secrets that
// never reach a file in the clear.
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <limits>

#include "Services/SecretStore.h"
#include "Services/TQConfig.h"

namespace {

using Key = TQConfig::Key;

// Tests write through this store and look at the result through rawItems(), which addresses the
// items by their plain text names. That shows the stored form itself, not just that writing and
// reading agree.
const TQConfig& secrets() { return TQConfig::shared(); }
const tessivo::SecretStore& rawItems() {
  static const tessivo::SecretStore store("Tessivo");
  return store;
}

// The stored sign-in as the sign-in window keeps it.
struct LoginRecord {
  QString username;
  QString password;
  // A missing key reads as undefined, which is not a string, so a record lacking either field is
  // refused as a whole. Empty strings are accepted.
  static std::optional<LoginRecord> fromJson(const QJsonObject& o) {
    if (!o.value("username").isString() || !o.value("password").isString()) return std::nullopt;
    return LoginRecord{o.value("username").toString(), o.value("password").toString()};
  }
  QJsonObject toJson() const { return QJsonObject{{"username", username}, {"password", password}}; }
};

TEST(SecretServiceStore, IntegersAreStoredAsTheirDecimalText) {
  ASSERT_TRUE(secrets().storeInt(20, Key::fpsLevel));
  EXPECT_EQ(rawItems().text("fpsLevel"), QString("20"));
  EXPECT_EQ(secrets().storedInt(Key::fpsLevel), 20);
  EXPECT_EQ(secrets().storedInt("fpsLevel"), 20);
  // Storing no value removes the item: the raw read finds nothing at all, not an empty text.
  ASSERT_TRUE(secrets().storeInt(std::nullopt, Key::fpsLevel));
  EXPECT_FALSE(rawItems().data("fpsLevel"));
  EXPECT_FALSE(secrets().storedInt(Key::fpsLevel));
}

struct NumberText {
  // The two results are independent: "10.5" is no integer but is a valid double.
  const char* text;
  std::optional<qint64> asInt;
  std::optional<double> asDouble;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberText.
void PrintTo(const NumberText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SecretNumberTexts : public testing::TestWithParam<NumberText> {};

TEST_P(SecretNumberTexts, ParseWholeAndStrict) {
  const NumberText& c = GetParam();
  // Written as raw text, because storeInt and storeDouble would not produce malformed input such
  // as "12abc".
  ASSERT_TRUE(rawItems().setText("blurLevel", c.text));
  EXPECT_EQ(secrets().storedInt(Key::blurLevel), c.asInt) << c.text;
  const auto d = secrets().storedDouble(Key::blurLevel);
  // Presence is asserted first, so that the dereference below is reached only when both sides hold
  // a value.
  ASSERT_EQ(d.has_value(), c.asDouble.has_value()) << c.text;
  if (d) {
    EXPECT_EQ(*d, *c.asDouble) << c.text;
  }
}

// Edge cases: 9223372036854775807 is the largest qint64, so one more gives no integer but still a
// double. "1e999" overflows a double and gives nothing rather than infinity. "0x10" is 16 as a
// double but no integer. Cases are named by index because the texts hold characters that test
// names may not contain.
INSTANTIATE_TEST_SUITE_P(
    TQConfig, SecretNumberTexts,
    testing::Values(NumberText{"20", 20, 20.0}, NumberText{" 20", std::nullopt, std::nullopt},
                    NumberText{"20 ", std::nullopt, std::nullopt}, NumberText{"2\t0", std::nullopt, std::nullopt},
                    NumberText{"+20", 20, 20.0}, NumberText{"-20", -20, -20.0},
                    NumberText{"+-20", std::nullopt, std::nullopt}, NumberText{"-", std::nullopt, std::nullopt},
                    NumberText{"", std::nullopt, std::nullopt}, NumberText{"10.5", std::nullopt, 10.5},
                    NumberText{"0x10", std::nullopt, 16.0}, NumberText{"1e3", std::nullopt, 1000.0},
                    NumberText{"9223372036854775807", std::numeric_limits<qint64>::max(), 9223372036854775807.0},
                    NumberText{"9223372036854775808", std::nullopt, 9223372036854775808.0},
                    NumberText{"1e999", std::nullopt, std::nullopt}, NumberText{"12abc", std::nullopt, std::nullopt},
                    NumberText{"1,5", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<NumberText>& info) { return "Case" + std::to_string(info.index); });

TEST(SecretServiceStore, ValuesOfEveryKindRoundTrip) {
  ASSERT_TRUE(secrets().storeDouble(0.1, Key::blurLevel));
  EXPECT_EQ(rawItems().text("blurLevel"), QString("0.1"));
  EXPECT_EQ(secrets().storedDouble(Key::blurLevel), 0.1);
  // 0.1f is not the same number as the double 0.1, so the value must come back exactly as a float.
  ASSERT_TRUE(secrets().storeFloat(0.1f, Key::redevurSize));
  EXPECT_EQ(secrets().storedFloat(Key::redevurSize), 0.1f);
  ASSERT_TRUE(secrets().storeBool(true, Key::letStart));
  EXPECT_EQ(secrets().storedBool(Key::letStart), true);
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  ASSERT_TRUE(secrets().storeData(QByteArray("\0\x01\xfe", 3), Key::video));
  EXPECT_EQ(secrets().storedData(Key::video), QByteArray("\0\x01\xfe", 3));
  ASSERT_TRUE(secrets().store(QString("caf\u00e9"), Key::theme));
  EXPECT_EQ(secrets().stored(Key::theme), QString("caf\u00e9"));
  // A text key that names no key stores nothing.
  EXPECT_FALSE(secrets().store(QString("x"), "Theme"));
  EXPECT_FALSE(rawItems().data("Theme"));
}

// Every file below `folder` whose bytes contain `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
  QStringList found;
  // Hidden entries are included so that dot folders, where settings usually live, are searched
  // too. Links to folders are not followed.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    // The comparison is on raw bytes, so the needle must be in the encoding a file would use. The
    // password is passed as UTF-8.
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) found << f.fileName();
  }
  return found;
}

TEST(SecretServiceStore, ALoginRecordRoundTripsAndNoFileUnderHomeHoldsThePassword) {
  // The password is long and unusual, so a match in some file cannot be chance.
  const LoginRecord login{"user@example.org", "Pa55-word-in-the-keyring-7731"};
  ASSERT_TRUE(secrets().storeObject(std::optional(login), Key::saveLoginInfo));
  const auto back = secrets().storedObject<LoginRecord>(Key::saveLoginInfo);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->username, login.username);
  EXPECT_EQ(back->password, login.password);
  // The settings file store does not see it.
  EXPECT_FALSE(TQConfig::sharedOnLocal().stored(Key::saveLoginInfo));

  const QString home = qEnvironmentVariable("HOME");
  ASSERT_FALSE(home.isEmpty());
  EXPECT_EQ(filesHolding(home, login.password.toUtf8()), QStringList());

  // An empty optional removes the record, which also leaves the keyring without it for later
  // tests.
  ASSERT_TRUE(secrets().storeObject(std::optional<LoginRecord>(), Key::saveLoginInfo));
  EXPECT_FALSE(secrets().storedObject<LoginRecord>(Key::saveLoginInfo));
}

}  // namespace
