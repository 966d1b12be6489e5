// Wakes an object's thread from any other thread through an event counter file descriptor: the
// wake carries no data, so whatever the waking thread hands over goes through the caller's own
// locks (which a thread checker sees), never through an object allocated on one thread and read
// on another.
#pragma once

#include <QtCore/QObject>

#include <functional>

class QSocketNotifier;

class VLThreadWake : public QObject {
  Q_OBJECT

 public:
  // `woken` runs on this object's thread after one or more wake() calls.
  explicit VLThreadWake(std::function<void()> woken, QObject* parent = nullptr);
  ~VLThreadWake() override;
  // Any thread; never blocks.
  void wake();

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> woken_;
};
