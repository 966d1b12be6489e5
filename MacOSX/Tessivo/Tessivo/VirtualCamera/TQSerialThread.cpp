// The engine's work thread: a queue of calls served in order.
#include "VirtualCamera/TQSerialThread.h"

#include "utils/os.h"
#include "vmolog.h"

namespace {
// Callers append calls to a queue under one mutex, and a single worker thread takes them off in
// order, running each one outside the lock so that a call may itself post more work or cancel.
vmo::logapi::Logger gSerialThreadLog("TQVirtualCamera");
}

TQSerialThread::TQSerialThread(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
}

TQSerialThread::~TQSerialThread() {
  // Wakes the worker if it is waiting on an empty queue; without this the join below would never
  // return.
  cancel();
  if (thread_.joinable()) thread_.join();
}

bool TQSerialThread::post(std::function<void()> work) {
  std::lock_guard lk(mu_);
  if (cancelled_) return false;
  queue_.push_back(std::move(work));
  cv_.notify_one();
  return true;
}

void TQSerialThread::cancel() {
  std::lock_guard lk(mu_);
  cancelled_ = true;
  queue_.clear();
  cv_.notify_all();
}

void TQSerialThread::run() {
  vmo::os::NameCurThread(name_.c_str());
  for (;;) {
    // Declared inside the loop, so whatever a call captured is released before the thread waits
    // again.
    std::function<void()> work;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return cancelled_ || !queue_.empty(); });
      if (cancelled_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Nothing thrown by a call may end the thread.
    try {
      work();
    } catch (const std::exception& e) {
      VMOLOG(gSerialThreadLog, 4, name_ << ": " << e.what());
    } catch (...) {
      VMOLOG(gSerialThreadLog, 4, name_ << ": unknown exception");
    }
  }
}
