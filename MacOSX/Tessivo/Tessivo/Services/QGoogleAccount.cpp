// The Google profile record.
#include "Services/QGoogleAccount.h"

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

namespace {

std::optional<QString> googleClaimText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

QGoogleAccount QGoogleAccount::fromJson(const QJsonObject& object) {
  QGoogleAccount account;
  account.email = googleClaimText(object, "email");
  if (const QJsonValue verified = object.value(QLatin1String("email_verified")); verified.isBool()) {
    account.emailVerified = verified.toBool();
  }
  account.givenName = googleClaimText(object, "given_name");
  account.profile = googleClaimText(object, "profile");
  account.picture = googleClaimText(object, "picture");
  account.name = googleClaimText(object, "name");
  account.hd = googleClaimText(object, "hd");
  account.sub = googleClaimText(object, "sub");
  account.familyName = googleClaimText(object, "family_name");
  account.locale = googleClaimText(object, "locale");
  return account;
}

QString QGoogleAccount::firstName() const {
  if (givenName) return givenName->trimmed();
  if (!name) return {};
  return name->split(QLatin1Char(' ')).constFirst().trimmed();
}

QString QGoogleAccount::lastName() const {
  if (familyName) return familyName->trimmed();
  if (!name) return {};
  return name->split(QLatin1Char(' ')).constLast().trimmed();
}
