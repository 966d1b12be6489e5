// The stored sign-in: kept only in the Secret Service store, as compact JSON under
// "saveLoginInfo".
#pragma once

#include <QtCore/QString>

#include <optional>

class QJsonObject;

struct QLoginInfo {
  enum class AuthType { velmora, google, twitch };

  std::optional<AuthType> type;
  std::optional<QString> username;
  std::optional<QString> password;
  std::optional<QString> email;
  std::optional<QString> token;

  // "velmora", "google", "twitch"; any other text gives none.
  static QString rawValue(AuthType type);
  static std::optional<AuthType> authTypeFromRaw(const QString& raw);

  // Keys that are absent or not texts stay none.
  static std::optional<QLoginInfo> fromJson(const QJsonObject& object);
  // Only the fields that are set.
  QJsonObject toJson() const;

  // The Secret Service store's record; none when nothing (or no JSON object) is stored.
  static std::optional<QLoginInfo> stored();
  // True when the record reached the store (none: when no record remains).
  static bool store(const std::optional<QLoginInfo>& record);

  bool operator==(const QLoginInfo&) const = default;
};
