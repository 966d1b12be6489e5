// The application's settings store: the vocabulary of setting keys and typed reads and writes over
// two backings, the settings file (`sharedOnLocal`) and the Secret Service (`shared`).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <array>
#include <functional>
#include <optional>

#include "Services/SettingsFile.h"

class TQConfig {
public:
  // Declaration order is the tag; the raw text is the stored name in both backings.
  enum class Key {
    language, theme, login, video, redevurTransparency, sepia, grayScale, showBackground, mirrorRedevur,
    multipleRedevur, cameraAutoGain, redevurSize, position, selectedCamera, selectedMicrophone, autoFPS,
    miniToolbar, saveLoginInfo, backgroundMode, backgroundName, blurLevel, bgDeleteds, bgOfUser, fpsLevel,
    letStart, cameraPath, hideWhyMirror,
  };
  static constexpr int kKeyCount = 27;

  static QString rawText(Key key);
  // Exact, case-sensitive match of the whole text; none for any other text.
  static std::optional<Key> keyFromText(const QString& text);
  static const std::array<Key, kKeyCount>& allKeys();

  // The Secret Service store (the stored sign-in) and the settings-file store (everything else).
  static TQConfig& shared();
  static TQConfig& sharedOnLocal();
  // "Tessivo": the Secret Service items' "app" attribute.
  static QString configurationName();

  TQConfig(const TQConfig&) = delete;
  TQConfig& operator=(const TQConfig&) = delete;

  bool storeUserDefault() const { return storeUserDefault_; }
  // The application's configuration values; nothing fills them.
  std::optional<QString> appConfigurationFor(const QString& name) const;

  // Reads: the key form gives none when nothing (or another kind) is stored; the text form gives
  // none, false or 0 then, and for a text that names no key.
  std::optional<QString> stored(Key key) const;
  std::optional<QString> stored(const QString& key) const;
  std::optional<bool> storedBool(Key key) const;
  bool storedBool(const QString& key) const;
  std::optional<QByteArray> storedData(Key key) const;
  std::optional<QByteArray> storedData(const QString& key) const;
  std::optional<qint64> storedInt(Key key) const;
  qint64 storedInt(const QString& key) const;
  std::optional<float> storedFloat(Key key) const;
  float storedFloat(const QString& key) const;
  std::optional<double> storedDouble(Key key) const;
  double storedDouble(const QString& key) const;

  // Writes: true when the value reached its backing. Text forms that name no key do nothing.
  bool store(const std::optional<QString>& value, Key key) const;
  bool store(const std::optional<QString>& value, const QString& key) const;
  bool storeBool(bool value, Key key) const;
  bool storeBool(bool value, const QString& key) const;
  bool storeData(const QByteArray& value, Key key) const;
  bool storeData(const QByteArray& value, const QString& key) const;
  bool storeInt(std::optional<qint64> value, Key key) const;
  bool storeInt(qint64 value, const QString& key) const;
  bool storeFloat(float value, Key key) const;
  bool storeFloat(float value, const QString& key) const;
  bool storeDouble(double value, Key key) const;
  bool storeDouble(double value, const QString& key) const;
  // Settings file only; none removes the key. Does nothing on the Secret Service store.
  bool storeValue(const std::optional<tessivo::SettingValue>& value, const QString& key) const;

  // Records with `static std::optional<R> fromJson(const QJsonObject&)` and `QJsonObject toJson() const`,
  // kept as compact JSON text.
  template <typename R>
  std::optional<R> storedObject(Key key) const {
    const auto object = storedJsonObject(key);
    if (!object) return std::nullopt;
    return R::fromJson(*object);
  }
  template <typename R>
  bool storeObject(const std::optional<R>& record, Key key) const {
    if (!record) return store(std::nullopt, key);
    return store(QString::fromUtf8(QJsonDocument(record->toJson()).toJson(QJsonDocument::Compact)), key);
  }

  // The processor benchmark's frame-rate class, an int beside the keys in the settings file.
  static std::optional<qint64> storedBenchmarkFps();
  static bool storeBenchmarkFps(std::optional<qint64> fps);

  // The sign-out reset of the per-user settings, in order; its last step runs the hook that the
  // HTTP layer installs to delete the account service's cookies.
  static void resetUserSettings();
  static void setCookieReset(std::function<void()> deleteAccountCookies);

private:
  explicit TQConfig(bool storeUserDefault);
  std::optional<tessivo::SettingValue> localValue(Key key) const;
  std::optional<QJsonObject> storedJsonObject(Key key) const;

  bool storeUserDefault_;
};
