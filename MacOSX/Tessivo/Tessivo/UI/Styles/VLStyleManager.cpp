// Theme loading: the two style sections of a JSON file into tables of fonts and colours.
#include "UI/Styles/VLStyleManager.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include "Helpers/HexColor.h"
#include "Helpers/Resources.h"
#include "Helpers/VLFonts.h"

namespace {

// Turns a theme name into fonts and colours that are looked up by style case. The name held here
// goes through themePath to become a resource path, the constructor reads and parses that file,
// and each section object passes through VLStyleComponent and VLStyle::create to a mapping method
// that fills its table. shared() uses the name only on its first call, so setThemeName has to come
// before it. A file or section that cannot be used leaves its table absent, and font and color
// then answer nullopt.
QString& pendingThemeName() {
  static QString name = QStringLiteral("light");
  return name;
}

// A section is read only when every member value is an object.
bool themeSectionAllObjects(const QJsonObject& section) {
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (!it.value().isObject()) return false;
  }
  return true;
}

}  // namespace

void VLTextStyle::mapping(const QJsonObject& json) {
  if (!themeSectionAllObjects(json)) return;
  // The bundled fonts are registered before the loop looks fonts up by name.
  tessivo::registerBundledFonts();
  for (auto it = json.begin(); it != json.end(); ++it) {
    const auto style = textStyleFromRawName(it.key());
    // An unknown key is passed over without spoiling the rest of the section.
    if (!style) continue;
    const QJsonObject entry = it.value().toObject();
    const QJsonValue name = entry.value(QLatin1String("name"));
    const QJsonValue size = entry.value(QLatin1String("size"));
    if (!name.isString() || !size.isDouble()) continue;
    styles[static_cast<std::size_t>(*style)] = tessivo::fontWithName(name.toString(), size.toDouble());
  }
}

void VLColorStyle::mapping(const QJsonObject& json) {
  if (!themeSectionAllObjects(json)) return;
  for (auto it = json.begin(); it != json.end(); ++it) {
    const auto style = colorStyleFromRawName(it.key());
    if (!style) continue;
    const QJsonValue text = it.value().toObject().value(QLatin1String("color"));
    if (!text.isString()) continue;
    styles[static_cast<std::size_t>(*style)] = tessivo::colorFromHex(text.toString());
  }
}

VLStyleManager::VLStyleManager(const QString& path) {
  QFile file(path);
  // An empty path is what themePath gives for a refused name. The size check spares reading a file
  // already known to be too large.
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kVLThemeFileLimit) return;
  // Read one byte past the limit so that a file grown after the size check is still refused.
  const QByteArray data = file.read(kVLThemeFileLimit + 1);
  if (data.size() > kVLThemeFileLimit) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return;
  const QJsonObject top = document.object();
  const QJsonValue text = top.value(QLatin1String("Text Styles"));
  const QJsonValue colors = top.value(QLatin1String("Color Styles"));
  // Each section stands alone: a theme without usable text styles can still supply colours.
  if (text.isObject()) textStyle = std::make_unique<VLStyleComponent<VLTextStyle>>(text.toObject());
  if (colors.isObject()) colorStyle = std::make_unique<VLStyleComponent<VLColorStyle>>(colors.toObject());
}

VLStyleManager& VLStyleManager::shared() {
  static VLStyleManager manager(themePath(pendingThemeName()));
  return manager;
}

void VLStyleManager::setThemeName(const QString& name) {
  pendingThemeName() = name.isEmpty() ? QStringLiteral("light") : name;
}

QString VLStyleManager::themeName() { return pendingThemeName(); }

QString VLStyleManager::themePath(const QString& name) {
  // The name comes from the settings: only a plain stem may name a file, never a path.
  static const QRegularExpression stem(QStringLiteral("^[A-Za-z0-9_-]+$"));
  // A name such as "../light" contains dots and a slash, so it gives an empty path and the
  // constructor loads nothing.
  if (!stem.match(name).hasMatch()) return {};
  return tessivo::resourcePath(QStringLiteral("themes/%1.json").arg(name));
}

std::optional<QFont> VLStyleManager::font(VLTextStyleEnum style) const {
  // Absence has two levels: without the section there is no table, and within a table a single
  // style may still be empty.
  if (!textStyle || !textStyle->styles) return std::nullopt;
  return (*textStyle->styles)[style];
}

std::optional<QColor> VLStyleManager::color(VLColorStyleEnum style) const {
  if (!colorStyle || !colorStyle->styles) return std::nullopt;
  return (*colorStyle->styles)[style];
}
