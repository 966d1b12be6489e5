// The stored sign-in record and its place in the Secret Service store.
#include "Services/QLoginInfo.h"

#include <QtCore/QJsonObject>

#include "Services/TQConfig.h"

namespace {

std::optional<QString> loginInfoText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

QString QLoginInfo::rawValue(AuthType type) {
  switch (type) {
    case AuthType::velmora:
      return QStringLiteral("velmora");
    case AuthType::google:
      return QStringLiteral("google");
    case AuthType::twitch:
      return QStringLiteral("twitch");
  }
  return {};
}

std::optional<QLoginInfo::AuthType> QLoginInfo::authTypeFromRaw(const QString& raw) {
  for (AuthType type : {AuthType::velmora, AuthType::google, AuthType::twitch}) {
    if (raw == rawValue(type)) return type;
  }
  return std::nullopt;
}

std::optional<QLoginInfo> QLoginInfo::fromJson(const QJsonObject& object) {
  QLoginInfo info;
  if (const auto type = loginInfoText(object, "type")) info.type = authTypeFromRaw(*type);
  info.username = loginInfoText(object, "username");
  info.password = loginInfoText(object, "password");
  info.email = loginInfoText(object, "email");
  info.token = loginInfoText(object, "token");
  return info;
}

QJsonObject QLoginInfo::toJson() const {
  QJsonObject object;
  if (type) object.insert(QStringLiteral("type"), rawValue(*type));
  if (username) object.insert(QStringLiteral("username"), *username);
  if (password) object.insert(QStringLiteral("password"), *password);
  if (email) object.insert(QStringLiteral("email"), *email);
  if (token) object.insert(QStringLiteral("token"), *token);
  return object;
}

std::optional<QLoginInfo> QLoginInfo::stored() {
  return TQConfig::shared().storedObject<QLoginInfo>(TQConfig::Key::saveLoginInfo);
}

bool QLoginInfo::store(const std::optional<QLoginInfo>& record) {
  return TQConfig::shared().storeObject(record, TQConfig::Key::saveLoginInfo);
}
