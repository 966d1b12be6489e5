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

// The face with that PostScript name, else with that full name, at pointSize; none when neither
// is installed or the size is not positive.
std::optional<QFont> fontWithName(const QString& name, qreal pointSize);

}  // namespace tessivo
