// GoogleTest's main for the tests on a real X display: the private display starts first, then the
// one QApplication of the program on Qt's X platform. Where no display can start, the application
// runs offscreen and every test says why it is skipped.
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Helpers/VLFonts.h"
#include "desktop_harness.h"

namespace desktop_test {
XSession* gSession = nullptr;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto session = std::make_unique<desktop_test::XSession>();
  desktop_test::gSession = session.get();
  if (session->running()) {
    ::setenv("DISPLAY", session->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int status = 0;
  {
    QApplication app(argc, argv);
    tessivo::registerBundledFonts();
    status = RUN_ALL_TESTS();
  }
  desktop_test::gSession = nullptr;
  return status;
}
