// The Google profile record.
#include "Services/QGoogleAccount.h"

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include "Helpers/JsonText.h"

// Copies a Google profile's claims out of a JSON object into optional fields and derives a first
// and a last name from them. Each name comes from its own claim when set, otherwise from the full
// name.
QGoogleAccount QGoogleAccount::fromJson(const QJsonObject& object) {
  QGoogleAccount account;
  account.email = tessivo::jsonText(object, "email");
  // A text such as "true" is no JSON boolean, so it leaves the field unset rather than false.
  if (const QJsonValue verified = object.value(QLatin1String("email_verified")); verified.isBool()) {
    account.emailVerified = verified.toBool();
  }
  account.givenName = tessivo::jsonText(object, "given_name");
  account.profile = tessivo::jsonText(object, "profile");
  account.picture = tessivo::jsonText(object, "picture");
  account.name = tessivo::jsonText(object, "name");
  account.hd = tessivo::jsonText(object, "hd");
  account.sub = tessivo::jsonText(object, "sub");
  account.familyName = tessivo::jsonText(object, "family_name");
  account.locale = tessivo::jsonText(object, "locale");
  return account;
}

QString QGoogleAccount::firstName() const {
  if (givenName) return givenName->trimmed();
  if (!name) return {};
  // split gives at least one piece even for an empty text, so constFirst has an element to return.
  return name->split(QLatin1Char(' ')).constFirst().trimmed();
}

QString QGoogleAccount::lastName() const {
  if (familyName) return familyName->trimmed();
  if (!name) return {};
  // "Ann Marie Lee" gives "Lee"; a single word serves as both first and last name.
  return name->split(QLatin1Char(' ')).constLast().trimmed();
}
