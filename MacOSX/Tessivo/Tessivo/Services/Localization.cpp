// Localisation tables, each read once.
#include "Services/Localization.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <map>
#include <mutex>
#include <optional>

#include "Helpers/Resources.h"
#include "Services/ApplicationLog.h"

namespace tessivo {
namespace {

// Looks up texts by key in JSON tables, each kept in memory after its first use. setLanguage only
// stores a code; the next localized call finds or reads that language's table through
// localizationTableLocked. One mutex guards the language and the tables, and it stays held while a
// file is read, so threads asking together share a single load.
constexpr qint64 kLocalizationMaxBytes = 1024 * 1024;

struct LocalizationTables {
  std::mutex mu;
  QString language = QStringLiteral("en");
  std::map<QString, QHash<QString, QString>> loaded;
};

LocalizationTables& localizationTables() {
  static LocalizationTables t;
  return t;
}

// None when the language has no table; a damaged table reads as empty (with one log line).
std::optional<QHash<QString, QString>> readLocalizationTable(const QString& language) {
  // Codes are short letters, hyphens or underscores: nothing else reaches the path.
  for (const QChar c : language)
    if (!(c.isLetter() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('_')) return std::nullopt;
  // An empty code passes the loop above, so it needs its own check.
  if (language.isEmpty()) return std::nullopt;
  QFile file(resourcePath(QString(QStringLiteral("localization/") + language + QStringLiteral(".json"))));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QHash<QString, QString> table;
  // One byte more than the limit is requested, so an oversized file shows itself without being
  // read whole.
  const QByteArray bytes = file.read(kLocalizationMaxBytes + 1);
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (bytes.size() > kLocalizationMaxBytes || !doc.isObject()) {
    TQ_APPLOG(error, "The localisation table " + file.fileName().toStdString() + " cannot be read");
    // An empty table is not none: there is no fall back to English, and lookups return the keys
    // themselves.
    return table;
  }
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.value().isString()) table.insert(it.key(), it.value().toString());
  return table;
}

// The caller must hold t.mu. References into a std::map survive later insertions, so the result
// stays valid when further languages load. The recursion ends at "en", which does not fall back
// again.
const QHash<QString, QString>& localizationTableLocked(LocalizationTables& t, const QString& language) {
  auto it = t.loaded.find(language);
  if (it == t.loaded.end()) {
    auto table = readLocalizationTable(language);
    if (!table && language != QLatin1String("en")) table = localizationTableLocked(t, QStringLiteral("en"));
    // A language without a table gets a copy of the English one under its own code, so its file is
    // not looked for again.
    it = t.loaded.emplace(language, table.value_or(QHash<QString, QString>())).first;
  }
  return it->second;
}

}  // namespace

void setLanguage(const QString& code) {
  auto& t = localizationTables();
  std::lock_guard lk(t.mu);
  t.language = code;
}

QString currentLanguage() {
  auto& t = localizationTables();
  std::lock_guard lk(t.mu);
  return t.language;
}

QString localized(const QString& key) {
  auto& t = localizationTables();
  std::lock_guard lk(t.mu);
  return localizationTableLocked(t, t.language).value(key, key);
}

QString localized(const QString& key, const QStringList& arguments) {
  QString text = localized(key);
  QString result;
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('@')) {
      // "%@ of %@" with the single argument "3" gives "3 of "; surplus arguments are ignored.
      // Inserted text is not scanned, so a "%@" inside an argument stays as it is.
      result += next < arguments.size() ? arguments[next++] : QString();
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace tessivo
