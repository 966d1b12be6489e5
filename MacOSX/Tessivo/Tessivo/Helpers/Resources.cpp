// Installed resources are found from the executable, as the headless engine finds its bundle.
#include "Helpers/Resources.h"

#include <QtCore/QDir>

#include "utils/os.h"

namespace tessivo {

QString resourceDir() {
  return QDir::cleanPath(QString::fromStdString(vmo::os::ExecutableDir()) + QStringLiteral("/../share/tessivo"));
}

QString resourcePath(QStringView relative) {
  return resourceDir() + QLatin1Char('/') + relative.toString();
}

}  // namespace tessivo
