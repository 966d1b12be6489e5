// Nested event loops for modal windows, innermost last.
#include "UI/VLModalSession.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <vector>

namespace tessivo {
namespace {

// Keeps a stack of running nested event loops, each paired with the window it serves. Running a
// window pushes an entry and blocks in the loop; an abort makes a loop exit, and the blocked call
// then removes its own entry.
struct ModalSessionEntry {
  QEventLoop* loop;
  QPointer<QWidget> window;
};

std::vector<ModalSessionEntry>& modalSessionStack() {
  static std::vector<ModalSessionEntry> sessions;
  return sessions;
}

}  // namespace

void runModalForWindow(QWidget* window) {
  if (!window) return;
  if (!window->isVisible()) {
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
  }
  QEventLoop loop;
  // A window deleted under the loop ends it: nothing could end it otherwise.
  const QMetaObject::Connection gone = QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  modalSessionStack().push_back({&loop, window});
  // The entry is on the stack before the loop starts, so a handler run by the loop can find and
  // end it.
  loop.exec(QEventLoop::DialogExec);
  QObject::disconnect(gone);
  auto& sessions = modalSessionStack();
  // The entry points at a local loop, so it must be gone before this function returns.
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->loop == &loop) {
      sessions.erase(it);
      break;
    }
  }
}

void abortModal() {
  auto& sessions = modalSessionStack();
  if (!sessions.empty()) sessions.back().loop->exit(0);
}

void abortModalForWindow(const QWidget* window) {
  auto& sessions = modalSessionStack();
  for (auto it = sessions.rbegin(); window && it != sessions.rend(); ++it) {
    if (it->window == window) {
      // Ending an outer session while an inner one runs takes effect after the inner loop has
      // returned.
      it->loop->exit(0);
      return;
    }
  }
}

int modalSessionDepth() {
  return static_cast<int>(modalSessionStack().size());
}

QWidget* modalWindow() {
  const auto& sessions = modalSessionStack();
  return sessions.empty() ? nullptr : sessions.back().window.data();
}

}  // namespace tessivo
