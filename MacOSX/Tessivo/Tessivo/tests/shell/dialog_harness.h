// Acting inside the application's modal loop from a test: the body runs once the loop that the
// next call starts is running; a guard ends the loop when the body leaves it running, so a fault
// fails the test instead of hanging it.
#pragma once

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "UI/VLModalSession.h"

namespace dialog_test {

inline void insideModalLoop(std::function<void()> body) {
  QTimer::singleShot(0, [body = std::move(body)] {
    body();
    QTimer::singleShot(5000, [] {
      if (tessivo::modalSessionDepth() > 0) {
        ADD_FAILURE() << "the modal loop did not end";
        tessivo::abortModal();
      }
    });
  });
}

}  // namespace dialog_test
