// The desktop application's entry point.
#include <QtWidgets/QApplication>

#include "Application/TQStartup.h"
#include "Services/QLogService.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessivo"));
  QApplication::setOrganizationName(QStringLiteral("Tessivo"));
  tessivo::startLogsAndLanguage();
  QLogService::installAsMetricsSink();
  return 0;
}
