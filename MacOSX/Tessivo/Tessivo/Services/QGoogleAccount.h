// The Google profile (OpenID Connect standard claims) and the names a new account is made with.
#pragma once

#include <QtCore/QString>

#include <optional>

class QJsonObject;

struct QGoogleAccount {
  std::optional<QString> email;
  std::optional<bool> emailVerified;
  std::optional<QString> givenName;
  std::optional<QString> profile;
  std::optional<QString> picture;
  std::optional<QString> name;
  std::optional<QString> hd;
  std::optional<QString> sub;
  std::optional<QString> familyName;
  std::optional<QString> locale;

  // Takes each claim that is present with the right JSON type.
  static QGoogleAccount fromJson(const QJsonObject& object);

  // First and last name for a registration: the given and family names, else the first and last
  // pieces of "name" split at each space; both trimmed.
  QString firstName() const;
  QString lastName() const;
};
