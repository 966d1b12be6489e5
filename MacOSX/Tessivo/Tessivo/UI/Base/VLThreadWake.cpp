#include "UI/Base/VLThreadWake.h"

#include <QtCore/QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

VLThreadWake::VLThreadWake(std::function<void()> woken, QObject* parent)
    : QObject(parent), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), woken_(std::move(woken)) {
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    uint64_t count = 0;
    // Reads and resets the counter: many wakes make one call.
    if (::read(fd_, &count, sizeof count) == sizeof count && woken_) woken_();
  });
}

VLThreadWake::~VLThreadWake() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

void VLThreadWake::wake() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) only means a wake is already pending.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}
