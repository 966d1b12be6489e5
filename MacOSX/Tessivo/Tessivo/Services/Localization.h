// Texts shown to the user, looked up by key in the current language's table
// (share/tessivo/localization/<language>.json).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace tessivo {

// The language whose table `localized` reads; a language without a table reads English.
void setLanguage(const QString& code);
QString currentLanguage();

// The key's text; a key without an entry comes back unchanged.
QString localized(const QString& key);
// The key's text with each "%@" replaced by the next argument.
QString localized(const QString& key, const QStringList& arguments);

}  // namespace tessivo
