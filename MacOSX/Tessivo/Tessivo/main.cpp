// The desktop application's entry point.
#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessivo"));
  QApplication::setOrganizationName(QStringLiteral("Tessivo"));
  return 0;
}
