// GoogleTest's main for the application's tests: one QApplication for the whole program, on the
// offscreen platform unless the environment names another, with the bundled faces as the
// application has them.
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include "Helpers/VLFonts.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  tessivo::registerBundledFonts();
  return RUN_ALL_TESTS();
}
