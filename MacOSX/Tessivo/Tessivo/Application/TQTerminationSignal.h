// A termination signal (SIGTERM, SIGINT, SIGHUP) reaches the main thread as a Qt signal, so the
// application stops its engine and leaves without asking anyone.
#pragma once

#include <QtCore/QObject>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class TQVirtualCamera;

class TQTerminationSignal : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one instance at a time. The previous handlers come back with its end.
  explicit TQTerminationSignal(QObject* parent = nullptr);
  ~TQTerminationSignal() override;

  bool installed() const { return notifier_ != nullptr; }

  // Stops `engine` (none: nothing to stop) when it plays, then runs `done` once on the main thread:
  // when the engine has stopped, or after `bound` at the latest. The application passes its exit.
  static void stopEngineThen(const std::shared_ptr<TQVirtualCamera>& engine, std::chrono::milliseconds bound,
                             std::function<void()> done);

 signals:
  void terminationRequested(int signalNumber);

 private:
  void drain();
  QSocketNotifier* notifier_ = nullptr;
};
