// Acting inside the application's modal loop from a test: the body runs once the loop that the
// next call starts is running; a guard ends that loop when the body leaves it running for 5 s, so
// a fault fails the test instead of hanging it.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "UI/VLModalSession.h"

namespace dialog_test {

inline void insideModalLoop(std::function<void()> body) {
  QTimer::singleShot(0, [body = std::move(body)] {
    // The guard acts on this session only: later tests run sessions of their own.
    const QPointer<QWidget> window = tessivo::modalWindow();
    const int depth = tessivo::modalSessionDepth();
    body();
    QTimer::singleShot(5000, [window, depth] {
      if (window && tessivo::modalWindow() == window && tessivo::modalSessionDepth() == depth) {
        ADD_FAILURE() << "the modal loop did not end";
        tessivo::abortModal();
      }
    });
  });
}

}  // namespace dialog_test
