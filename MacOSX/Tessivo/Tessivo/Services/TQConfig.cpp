// The settings store. The settings file is read on every call, so a value written by one part
// of the application (or another process) is seen at once by every other.
#include "Services/TQConfig.h"

#include <QtCore/QJsonParseError>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <type_traits>

#include "Services/SecretStore.h"

namespace {

// Maps setting keys to their stored names and sends each typed read or write to one of two
// backings, chosen by the flag the store was built with. Overloads taking a name resolve it to a
// key first, then call the key form. The settings file keeps a value's kind, while the secret
// store is used for text, booleans and bytes, so numbers pass through it as text and are parsed
// strictly on reading. Sign-out resets a fixed set of file entries and then runs a hook shared
// under a mutex.
constexpr std::array<const char*, TQConfig::kKeyCount> kTQConfigKeyTexts = {
    "language",      "theme",          "login",          "video",          "redevurTransparency", "sepia",
    "grayScale",     "showBackground", "mirrorRedevur",  "multipleRedevur", "cameraAutoGain",     "redevurSize",
    "position",      "selectedCamera", "selectedMicrophone", "autoFPS",    "miniToolbar",         "saveLoginInfo",
    "backgroundMode", "backgroundName", "blurLevel",     "bgDeleteds",     "bgOfUser",            "fpsLevel",
    "letStart",      "cameraPath",     "hideWhyMirror",
};

// Built on first use; the language makes that initialisation thread-safe, and every TQConfig then
// shares the one store.
const tessivo::SecretStore& tqConfigSecrets() {
  static const tessivo::SecretStore store(TQConfig::configurationName());
  return store;
}

// The reference leads to shared state: hold tqConfigCookieMutex while reading or assigning through
// it.
std::function<void()>& tqConfigCookieReset() {
  static std::function<void()> hook;
  return hook;
}

std::mutex& tqConfigCookieMutex() {
  static std::mutex mu;
  return mu;
}

// Any blank, tab or line break makes a stored number unreadable, wherever it stands.
bool tqConfigHasSpace(const QByteArray& text) {
  for (const char c : text)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  return false;
}

// An optional sign and decimal digits only, within 64 bits.
std::optional<qint64> tqConfigParseInt(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QByteArray bytes = text->toUtf8();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  const char* digits = (begin != end && (*begin == '+' || *begin == '-')) ? begin + 1 : begin;
  // A digit must follow the optional sign. This refuses "" and "+", and also "+-5", where skipping
  // the plus would otherwise leave "-5" for from_chars to accept.
  if (digits == end || *digits < '0' || *digits > '9') return std::nullopt;
  qint64 value = 0;
  // from_chars takes the minus sign itself but not a plus sign.
  const auto [ptr, ec] = std::from_chars(*begin == '+' ? digits : begin, end, value, 10);
  // Trailing characters, as in "12a", leave ptr short of the end; 9223372036854775808, one above
  // the largest qint64, sets ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The plain strtod follows the process locale, where the decimal separator may be a comma. A fixed
// C locale keeps stored text readable whatever locale the user has; it is created once and kept
// for the life of the process.
locale_t tqConfigCLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The whole text in the C locale, decimal or hexadecimal.
template <typename T>
std::optional<T> tqConfigParseReal(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QByteArray bytes = text->toUtf8();
  // These need their own test. For an empty text the end pointer equals the start, so the
  // full-length check below would accept it as 0, and strtod skips leading blanks by itself, so "
  // 1.5" would pass too.
  if (bytes.isEmpty() || tqConfigHasSpace(bytes) || bytes.contains('\0')) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE could be mistaken for
  // a new one.
  errno = 0;
  T value{};
  if constexpr (std::is_same_v<T, float>) {
    value = strtof_l(bytes.constData(), &end, tqConfigCLocale());
  } else {
    value = strtod_l(bytes.constData(), &end, tqConfigCLocale());
  }
  // Overflow is refused; a value too small for a normal number reads as the nearest one.
  if (end != bytes.constData() + bytes.size() || (errno == ERANGE && std::isinf(value))) return std::nullopt;
  // "1e999" has been refused by now, but a literal "inf" parses without a range error and is
  // returned as infinity.
  return value;
}

// The shortest decimal text that reads back to the same value.
template <typename T>
QString tqConfigRealText(T value) {
  // Ample for the shortest form of a float or double. The overload follows the type, so the float
  // 0.1f gives "0.1" and not the longer digits of its double value. If the conversion failed, the
  // text would be empty.
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QString::fromLatin1(buffer, ec == std::errc() ? ptr - buffer : 0);
}

}  // namespace

// The key's number is the index into the name table, so the table and the enum must keep the same
// order. Changing a name here makes values stored under the old one unreachable.
QString TQConfig::rawText(Key key) { return QString::fromLatin1(kTQConfigKeyTexts[static_cast<std::size_t>(key)]); }

std::optional<TQConfig::Key> TQConfig::keyFromText(const QString& text) {
  for (std::size_t i = 0; i < kTQConfigKeyTexts.size(); ++i)
    if (text == QLatin1String(kTQConfigKeyTexts[i])) return static_cast<Key>(i);
  return std::nullopt;
}

const std::array<TQConfig::Key, TQConfig::kKeyCount>& TQConfig::allKeys() {
  static const auto keys = [] {
    std::array<Key, kKeyCount> k{};
    // Relies on the enum values running from 0 without gaps up to kKeyCount - 1.
    for (int i = 0; i < kKeyCount; ++i) k[static_cast<std::size_t>(i)] = static_cast<Key>(i);
    return k;
  }();
  return keys;
}

TQConfig::TQConfig(bool storeUserDefault) : storeUserDefault_(storeUserDefault) {}

// The flag passed here is the only difference between the two stores: false selects the secret
// store, true the settings file.
TQConfig& TQConfig::shared() {
  static TQConfig store(false);
  return store;
}

TQConfig& TQConfig::sharedOnLocal() {
  static TQConfig store(true);
  return store;
}

QString TQConfig::configurationName() { return QStringLiteral("Tessivo"); }

std::optional<QString> TQConfig::appConfigurationFor(const QString&) const { return std::nullopt; }

std::optional<tessivo::SettingValue> TQConfig::localValue(Key key) const {
  return tessivo::SettingsFile(tessivo::SettingsFile::defaultPath()).value(rawText(key));
}

// Reads.

namespace {

template <typename T>
std::optional<T> tqConfigConverted(const std::optional<tessivo::SettingValue>& value,
                                   std::optional<T> (*convert)(const tessivo::SettingValue&)) {
  // A missing entry and an entry of another kind both come out as none, so callers cannot tell
  // them apart.
  return value ? convert(*value) : std::nullopt;
}

// The text form of a read: `absent` for a text that names no key or a key without a value.
template <typename T, typename Read>
T tqConfigByText(const QString& text, T absent, Read read) {
  const auto key = TQConfig::keyFromText(text);
  if (!key) return absent;
  // Chosen at compile time. When the reader's result already has type T, as with optional text or
  // a write's bool, it is returned unchanged. Otherwise it is an optional to unwrap: for storedInt
  // by name, T is qint64 and a missing value becomes 0.
  if constexpr (std::is_same_v<T, decltype(read(*key))>) {
    return read(*key);
  } else {
    return read(*key).value_or(absent);
  }
}

}  // namespace

std::optional<QString> TQConfig::stored(Key key) const {
  if (!storeUserDefault_) return tqConfigSecrets().text(rawText(key));
  return tqConfigConverted(localValue(key), tessivo::settingAsText);
}

std::optional<QString> TQConfig::stored(const QString& key) const {
  return tqConfigByText(key, std::optional<QString>(), [this](Key k) { return stored(k); });
}

std::optional<bool> TQConfig::storedBool(Key key) const {
  if (!storeUserDefault_) return tqConfigSecrets().boolean(rawText(key));
  return tqConfigConverted(localValue(key), tessivo::settingAsBool);
}

// A stored false, a missing value and an unknown name all read as false; use the key form where
// the difference matters.
bool TQConfig::storedBool(const QString& key) const {
  return tqConfigByText(key, false, [this](Key k) { return storedBool(k); });
}

std::optional<QByteArray> TQConfig::storedData(Key key) const {
  if (!storeUserDefault_) return tqConfigSecrets().data(rawText(key));
  return tqConfigConverted(localValue(key), tessivo::settingAsBytes);
}

std::optional<QByteArray> TQConfig::storedData(const QString& key) const {
  return tqConfigByText(key, std::optional<QByteArray>(), [this](Key k) { return storedData(k); });
}

std::optional<qint64> TQConfig::storedInt(Key key) const {
  // The secret store holds integers as text, so "15" reads as 15 while "15.0" is refused and gives
  // none.
  if (!storeUserDefault_) return tqConfigParseInt(tqConfigSecrets().text(rawText(key)));
  return tqConfigConverted(localValue(key), tessivo::settingAsInt);
}

qint64 TQConfig::storedInt(const QString& key) const {
  return tqConfigByText(key, qint64{0}, [this](Key k) { return storedInt(k); });
}

std::optional<float> TQConfig::storedFloat(Key key) const {
  // Parsed directly as float, which avoids rounding twice by way of double.
  if (!storeUserDefault_) return tqConfigParseReal<float>(tqConfigSecrets().text(rawText(key)));
  return tqConfigConverted(localValue(key), tessivo::settingAsFloat);
}

float TQConfig::storedFloat(const QString& key) const {
  return tqConfigByText(key, 0.0f, [this](Key k) { return storedFloat(k); });
}

std::optional<double> TQConfig::storedDouble(Key key) const {
  if (!storeUserDefault_) return tqConfigParseReal<double>(tqConfigSecrets().text(rawText(key)));
  return tqConfigConverted(localValue(key), tessivo::settingAsDouble);
}

double TQConfig::storedDouble(const QString& key) const {
  return tqConfigByText(key, 0.0, [this](Key k) { return storedDouble(k); });
}

std::optional<QJsonObject> TQConfig::storedJsonObject(Key key) const {
  // Goes through the text read, so records work on either backing.
  const auto text = stored(key);
  if (!text) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
  // Valid JSON whose top level is an array is refused as well.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// Writes.

bool TQConfig::storeValue(const std::optional<tessivo::SettingValue>& value, const QString& key) const {
  if (!storeUserDefault_) return false;
  // Resolving the name again keeps arbitrary entries out of the file through this route. Calls
  // from the key forms pass rawText(key), which maps back to the same key.
  const auto k = keyFromText(key);
  if (!k) return false;
  return tessivo::SettingsFile(tessivo::SettingsFile::defaultPath()).setValue(rawText(*k), value);
}

bool TQConfig::store(const std::optional<QString>& value, Key key) const {
  // Storing none deletes the secret instead of saving an empty text, so a later read gives none.
  if (!storeUserDefault_) return value ? tqConfigSecrets().setText(rawText(key), *value) : tqConfigSecrets().remove(rawText(key));
  return storeValue(value ? tessivo::settingOf<QString>(*value) : std::nullopt, rawText(key));
}

bool TQConfig::store(const std::optional<QString>& value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return store(value, k); });
}

bool TQConfig::storeBool(bool value, Key key) const {
  if (!storeUserDefault_) return tqConfigSecrets().setBool(rawText(key), value);
  return storeValue(tessivo::settingOf<bool>(value), rawText(key));
}

bool TQConfig::storeBool(bool value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return storeBool(value, k); });
}

bool TQConfig::storeData(const QByteArray& value, Key key) const {
  if (!storeUserDefault_) return tqConfigSecrets().setData(rawText(key), value);
  return storeValue(tessivo::settingOf<QByteArray>(value), rawText(key));
}

bool TQConfig::storeData(const QByteArray& value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return storeData(value, k); });
}

bool TQConfig::storeInt(std::optional<qint64> value, Key key) const {
  // Written as decimal text, the form storedInt parses back; none is passed on and removes the
  // entry.
  if (!storeUserDefault_) return store(value ? std::optional<QString>(QString::number(*value)) : std::nullopt, key);
  return storeValue(value ? tessivo::settingOf<qint64>(*value) : std::nullopt, rawText(key));
}

bool TQConfig::storeInt(qint64 value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return storeInt(std::optional<qint64>(value), k); });
}

bool TQConfig::storeFloat(float value, Key key) const {
  // The shortest text reads back to the same float, so a write followed by a read loses nothing.
  if (!storeUserDefault_) return store(tqConfigRealText(value), key);
  return storeValue(tessivo::settingOf<float>(value), rawText(key));
}

bool TQConfig::storeFloat(float value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return storeFloat(value, k); });
}

bool TQConfig::storeDouble(double value, Key key) const {
  if (!storeUserDefault_) return store(tqConfigRealText(value), key);
  return storeValue(tessivo::settingOf<double>(value), rawText(key));
}

bool TQConfig::storeDouble(double value, const QString& key) const {
  return tqConfigByText(key, false, [&](Key k) { return storeDouble(value, k); });
}

// The benchmark's class.

std::optional<qint64> TQConfig::storedBenchmarkFps() {
  // "fps" is not in the key table, so keyFromText does not find it and this pair goes to the
  // settings file directly, whichever store is in use.
  const auto v = tessivo::SettingsFile(tessivo::SettingsFile::defaultPath()).value(QStringLiteral("fps"));
  return v ? tessivo::settingAsInt(*v) : std::nullopt;
}

bool TQConfig::storeBenchmarkFps(std::optional<qint64> fps) {
  return tessivo::SettingsFile(tessivo::SettingsFile::defaultPath())
      .setValue(QStringLiteral("fps"), fps ? tessivo::settingOf<qint64>(*fps) : std::nullopt);
}

// Sign-out.

void TQConfig::setCookieReset(std::function<void()> deleteAccountCookies) {
  // Replaces any earlier hook; an empty function means that sign-out skips that step.
  std::lock_guard lk(tqConfigCookieMutex());
  tqConfigCookieReset() = std::move(deleteAccountCookies);
}

// Touches the settings file only; entries in the secret store are left to the caller. Each line is
// a separate write whose result is ignored, so one failure does not stop the later steps, and
// another process can see the reset half done.
void TQConfig::resetUserSettings() {
  const TQConfig& local = sharedOnLocal();
  local.storeInt(std::optional<qint64>(0), Key::blurLevel);
  // None removes the entry, so later reads report nothing stored, unlike the entries here that are
  // set to an explicit 0 or false.
  local.store(std::nullopt, Key::selectedCamera);
  local.store(std::nullopt, Key::backgroundName);
  local.storeBool(false, Key::showBackground);
  local.storeInt(std::optional<qint64>(0), Key::backgroundMode);
  local.storeInt(std::optional<qint64>(15), Key::fpsLevel);
  local.storeBool(false, Key::autoFPS);
  local.store(std::nullopt, Key::hideWhyMirror);
  std::function<void()> cookies;
  {
    // The hook is copied under the lock and run after its release. Run while locked, a hook that
    // called setCookieReset would deadlock, since std::mutex is not recursive, and a slow one
    // would block other threads.
    std::lock_guard lk(tqConfigCookieMutex());
    cookies = tqConfigCookieReset();
  }
  if (cookies) cookies();
}
