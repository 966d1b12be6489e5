/*
 * Carries termination signals from the handler, which may interrupt any code, to the main thread's
 * event loop. The handler only writes the signal number to a socket pair; a notifier on the other
 * end wakes drain, which emits terminationRequested. The pipe, the previous handlers and the
 * installed flag are process-wide, so one instance at a time owns them. stopEngineThen needs no
 * instance: it lets the engine's callback and a timer race to run the same closing step once.
 */
#include "Application/TQTerminationSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <array>
#include <atomic>

#include "Services/ApplicationLog.h"
#include "VirtualCamera/TQVirtualCamera.h"

namespace {

constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};
// The self-pipe: the handler writes the signal number, the notifier reads it on the main thread.
int gTerminationPipe[2] = {-1, -1};
// Entry i belongs to kTerminationSignals[i]; the destructor restores by the same index.
std::array<struct sigaction, kTerminationSignals.size()> gTerminationPrevious{};
std::atomic<bool> gTerminationInstalled{false};

void terminationSignalHandler(int number) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t n = ::write(gTerminationPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TQTerminationSignal::TQTerminationSignal(QObject* parent) : QObject(parent) {
  // A second instance leaves here with notifier_ null, so installed() is false and its destructor
  // leaves the owner's handlers and pipe alone.
  if (gTerminationInstalled.exchange(true)) return;
  // Non-blocking on both ends: a full buffer cannot hang the handler, and the read loop in drain
  // ends once nothing is left.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gTerminationPipe) != 0) {
    gTerminationInstalled = false;
    TQ_APPLOG(error, "No termination signal pipe");
    return;
  }
  notifier_ = new QSocketNotifier(gTerminationPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TQTerminationSignal::drain);
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = terminationSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kTerminationSignals[i], &action, &gTerminationPrevious[i]);
  }
}

TQTerminationSignal::~TQTerminationSignal() {
  if (notifier_ == nullptr) return;
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    // Handlers go back before the pipe closes, or a late signal would write to a closed
    // descriptor.
    sigaction(kTerminationSignals[i], &gTerminationPrevious[i], nullptr);
  }
  delete notifier_;
  ::close(gTerminationPipe[0]);
  ::close(gTerminationPipe[1]);
  gTerminationPipe[0] = gTerminationPipe[1] = -1;
  gTerminationInstalled = false;
}

void TQTerminationSignal::drain() {
  unsigned char bytes[16];
  ssize_t n = 0;
  // Zero means nothing was read. Signals that pile up give one emission with the newest: bytes 2
  // and 15 emit 15.
  int last = 0;
  while ((n = ::read(gTerminationPipe[0], bytes, sizeof bytes)) > 0) last = bytes[n - 1];
  if (last != 0) emit terminationRequested(last);
}

void TQTerminationSignal::stopEngineThen(const std::shared_ptr<TQVirtualCamera>& engine,
                                         std::chrono::milliseconds bound, std::function<void()> done) {
  TQ_APPLOG(info, "Termination requested: stopping");
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  const QPointer<QCoreApplication> guard(app);
  // Shared by the copies of once held by the timer and the engine callback, so whichever comes
  // second does nothing.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto once = [ran, done = std::move(done)] {
    if (!ran->exchange(true) && done) done();
  };
  QTimer::singleShot(bound, app, once);
  if (engine && engine->isPlaying()) {
    // The engine calls back on its own thread.
    engine->stopUE([guard, once] {
      if (QCoreApplication* target = guard.data()) QMetaObject::invokeMethod(target, once, Qt::QueuedConnection);
    });
  } else {
    // Queued even with nothing to stop, so done runs from the event loop and not inside this call.
    QMetaObject::invokeMethod(app, once, Qt::QueuedConnection);
  }
}
