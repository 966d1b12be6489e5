// Reading optional text members of JSON records.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace tessivo {

// The member's text; none when it is absent or not a JSON string.
inline std::optional<QString> jsonText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace tessivo
