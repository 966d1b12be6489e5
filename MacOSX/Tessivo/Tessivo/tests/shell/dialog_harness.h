// Acting inside the application's modal loop from a test: the body runs once the loop that the
// next call starts is running; a guard ends that loop when the body leaves it running for 5 s, so
// a fault fails the test instead of hanging it.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "UI/Base/VLModalSession.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Styles/VLAttributedText.h"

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

// A close request as the window manager makes it (a spontaneous close event on the window), or
// Escape pressed in the window (sent to `inside`, from where it travels up to the window). True
// when the window accepted the close.
// (Delivered through notify(): sendEvent() would make the events non-spontaneous again.)
inline bool requestClose(QWidget* window, bool escape, QWidget* inside = nullptr) {
  if (escape) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QCoreApplication::instance()->notify(inside ? inside : window, &press);
    return false;
  }
  QCloseEvent close;
  QSpontaneKeyEvent::setSpontaneous(&close);
  QCoreApplication::instance()->notify(window, &close);
  if (close.isAccepted()) window->hide();
  return close.isAccepted();
}

// What a question dialog showed.
struct SeenDialog {
  QString title;
  QString text;
  bool leftVisible = false;
};

// Once a question dialog runs (now or after a reply arrives), records it into `seen` and presses
// `button`; fails the test when none comes up within 20 s.
inline void pressWhenShown(SeenDialog* seen, const char* button) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, seen, button, ticks = 0]() mutable {
    QWidget* window = tessivo::modalWindow();
    auto* text = window ? window->findChild<VLAttributedLabel*>(QStringLiteral("textView")) : nullptr;
    if (!text && ++ticks > 4000) {
      ADD_FAILURE() << "no dialog came up";
      poll->stop();
      poll->deleteLater();
    }
    if (!text) return;
    poll->deleteLater();
    poll->stop();
    auto* bar = window->findChild<TQTitleBarView*>();
    auto* left = window->findChild<QPushButton*>(QStringLiteral("leftButton"));
    ASSERT_TRUE(bar && left);
    *seen = {bar->title().value_or(QString()), text->stringValue(), !left->isHidden()};
    window->findChild<QPushButton*>(QLatin1String(button))->click();
  });
  poll->start();
}

}  // namespace dialog_test
