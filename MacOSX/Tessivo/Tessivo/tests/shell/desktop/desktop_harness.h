// What the real-display tests share: the program's X session, waiting on the event loop, and
// the application program started on that display with a private home.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <functional>

#include "x_session.h"

namespace desktop_test {

extern XSession* gSession;

// The session, or skips the test with the reason there is none.
#define REQUIRE_REAL_DISPLAY()                                                                    \
  do {                                                                                            \
    if (!desktop_test::gSession || !desktop_test::gSession->running())                            \
      GTEST_SKIP() << "no X display for this test: "                                              \
                   << (desktop_test::gSession ? desktop_test::gSession->why() : std::string("none")); \
  } while (0)

// Runs the event loop until `done` holds or `limitMs` passed; `done`'s last value.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace desktop_test
