// Stream timer loop with its report of the time every 30 calls take.
#include "zorvid/tqk_helper_timer.h"

#include <pthread.h>

#include <chrono>
#include <exception>

#include "zorvid/logger.h"

namespace {
// Calls one callback again and again on a thread that lives from the constructor to the
// destructor, and logs how long 30 rounds took. Stopping only clears the flag and wakes the pause;
// the destructor does the joining. One mutex guards the callback, another the pause, and the
// caller's optional mutex is held just during the call.
double secondsNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

TQKHelperTimer::TQKHelperTimer(double interval, std::mutex* mutex) : interval_(interval), mutex_(mutex) {
  thread_ = std::thread([this] {
    // Linux keeps 15 characters of a thread name.
    ::pthread_setname_np(::pthread_self(), "Tessivo Stream ");
    threadLoop();
  });
}

TQKHelperTimer::~TQKHelperTimer() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void TQKHelperTimer::stop() {
  {
    // Clearing the flag under the pause mutex keeps the wake-up from falling between the loop's
    // test and its sleep.
    std::lock_guard lock(pauseMutex_);
    isRunning_.store(false);
  }
  wake_.notify_all();
}

std::function<void()> TQKHelperTimer::callback() const {
  std::lock_guard lock(callbackMutex_);
  return callback_;
}

void TQKHelperTimer::setCallback(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  callback_ = std::move(callback);
}

void TQKHelperTimer::threadLoop() {
  double last = secondsNow();
  int count = 0;
  while (isRunning_.load()) {
    // Caught inside the loop, so an exception costs one round and the timer goes on.
    try {
      // Works on a copy, so callbackMutex_ is free during the call and the callback may itself
      // call setCallback; the new one applies from the next round.
      std::function<void()> work = callback();
      if (work) {
        std::unique_lock<std::mutex> held;
        if (mutex_) held = std::unique_lock(*mutex_);
        work();
      }
    } catch (const std::exception& e) {
      Zorvid::Logger::log("TQKHelperTimer::threadLoop() ", e.what());
    } catch (...) {
      Zorvid::Logger::log("TQKHelperTimer::threadLoop() unknown exception");
    }
    // Rounds 1 to 29 only count up; round 30 logs and resets. Rounds without a callback count too.
    if (count < 29) {
      ++count;
    } else {
      double now = secondsNow();
      Zorvid::Logger::log("Time to 30 frame ", now - last);
      last = now;
      count = 0;
    }
    std::unique_lock lock(pauseMutex_);
    // The pause follows the work, so a round lasts the interval plus the time of the call.
    wake_.wait_for(lock, std::chrono::duration<double>(interval_ > 0 ? interval_ : 0),
                   [this] { return !isRunning_.load(); });
  }
  Zorvid::Logger::log("Tessivo Stream Thread");
}
