// Nested event loops for modal windows, innermost last.
#include "UI/Base/VLModalSession.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

namespace tessivo {
namespace {

// Turns a window's close requests into its answer. The answer runs after the event: it may end a
// session, hide the window or open the next dialog.
class CloseAnswerFilter final : public QObject {
 public:
  CloseAnswerFilter(QWidget* window, std::function<void()> answer) : QObject(window), answer_(std::move(answer)) {
    setObjectName(QStringLiteral("tessivoCloseAnswer"));
    window->installEventFilter(this);
  }
  void setAnswer(std::function<void()> answer) { answer_ = std::move(answer); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    // Only the window system's close: the application's own quit closes every window too, and
    // must not be refused.
    const bool closeRequest = event->type() == QEvent::Close && event->spontaneous();
    if (!closeRequest && !escape) return false;
    // The window stays as it is until its answer says otherwise.
    if (escape) event->accept();
    else event->ignore();
    QMetaObject::invokeMethod(
        this, [this] {
          const std::function<void()> answer = answer_;
          if (answer) answer();
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  std::function<void()> answer_;
};

// Found among the window's children by its name (the class has no meta-object of its own).
constexpr char kCloseAnswerName[] = "tessivoCloseAnswer";

CloseAnswerFilter* closeAnswerOf(QWidget* window) {
  return dynamic_cast<CloseAnswerFilter*>(
      window->findChild<QObject*>(QLatin1String(kCloseAnswerName), Qt::FindDirectChildrenOnly));
}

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
  // Without an answer of its own, a close request hides the window and ends the session.
  QPointer<CloseAnswerFilter> fallback;
  if (closeAnswerOf(window) == nullptr) {
    fallback = new CloseAnswerFilter(window, [guard = QPointer<QWidget>(window)] {
      if (!guard) return;
      abortModalForWindow(guard);
      guard->hide();
    });
  }
  QEventLoop loop;
  // A window deleted under the loop ends it: nothing could end it otherwise.
  const QMetaObject::Connection gone = QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  modalSessionStack().push_back({&loop, window});
  loop.exec(QEventLoop::DialogExec);
  QObject::disconnect(gone);
  // A child of the window: gone already with a deleted window.
  delete fallback.data();
  auto& sessions = modalSessionStack();
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->loop == &loop) {
      sessions.erase(it);
      break;
    }
  }
}

void setCloseAnswer(QWidget* window, std::function<void()> answer) {
  if (!window) return;
  if (CloseAnswerFilter* filter = closeAnswerOf(window)) {
    filter->setAnswer(std::move(answer));
    return;
  }
  new CloseAnswerFilter(window, std::move(answer));
}

void abortModal() {
  auto& sessions = modalSessionStack();
  if (!sessions.empty()) sessions.back().loop->exit(0);
}

void abortModalForWindow(const QWidget* window) {
  auto& sessions = modalSessionStack();
  for (auto it = sessions.rbegin(); window && it != sessions.rend(); ++it) {
    if (it->window == window) {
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
