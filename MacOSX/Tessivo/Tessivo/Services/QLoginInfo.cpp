// The stored sign-in record and its place in the Secret Service store.
#include "Services/QLoginInfo.h"

#include <QtCore/QJsonObject>

#include "Helpers/JsonText.h"
#include "Services/TQConfig.h"

// Translates the sign-in record to and from JSON and keeps it in the configuration store under a
// single key. Reading is lenient and fills what it can, while writing leaves unset fields out, so
// a record survives the round trip with its gaps intact.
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
  // Compares against rawValue, so both directions share one spelling. A new type must be added to
  // this list too, or its stored text reads back as none.
  for (AuthType type : {AuthType::velmora, AuthType::google, AuthType::twitch}) {
    if (raw == rawValue(type)) return type;
  }
  return std::nullopt;
}

std::optional<QLoginInfo> QLoginInfo::fromJson(const QJsonObject& object) {
  QLoginInfo info;
  // An unknown type text leaves only the type unset; the other fields are still read.
  if (const auto type = tessivo::jsonText(object, "type")) info.type = authTypeFromRaw(*type);
  info.username = tessivo::jsonText(object, "username");
  info.password = tessivo::jsonText(object, "password");
  info.email = tessivo::jsonText(object, "email");
  info.token = tessivo::jsonText(object, "token");
  // Even an empty object gives a record, one with no field set.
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
