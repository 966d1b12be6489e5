// Reading JSON records: the object a text holds, and optional text members.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace tessivo {

// The object `json` holds; none when it is not well-formed JSON or not an object.
inline std::optional<QJsonObject> jsonObject(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// The member's text; none when it is absent or not a JSON string.
inline std::optional<QString> jsonText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace tessivo
