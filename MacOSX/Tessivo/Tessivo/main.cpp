// The desktop application's entry point.
#include <QtWidgets/QApplication>

#include "Application/TQStartup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessivo"));
  QApplication::setOrganizationName(QStringLiteral("Tessivo"));
  tessivo::startLogsAndLanguage();
  return 0;
}
