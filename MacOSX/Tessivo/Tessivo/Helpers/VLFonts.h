// Fonts named as the theme names them: a PostScript name ("NunitoSans-Regular") or a full name
// ("Nunito Sans Regular"), found through fontconfig among the system's and the bundled faces.
#pragma once

#include <QtCore/QString>
#include <QtGui/QFont>

#include <optional>

namespace tessivo {

// Adds the faces in <resources>/fonts (Nunito Sans) to the application's font database; once per
// process, later calls do nothing. Needs a QGuiApplication.
void registerBundledFonts();

// The face with that PostScript name, else with that full name; none when neither is installed
// or the size is not positive. The designs' points are device-independent pixels (72 per logical
// inch), so the font is `pointSize` pixels high on the primary screen whatever its logical DPI.
std::optional<QFont> fontWithName(const QString& name, qreal pointSize);

// The size a font made by fontWithName was asked for.
qreal designPointSize(const QFont& font);

}  // namespace tessivo
