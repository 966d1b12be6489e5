// Timer thread: sleeps the interval, then calls every callback of the list in order.
#include "zorvid/timer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "zorvid/logger.h"

namespace Zorvid {

// Runs one thread that alternates between waiting for the interval and calling the connected
// callbacks in list order. The loop reads the callback list without a lock, which works because
// connecting and disconnecting are refused while the running flag is set. Stopping sets the flag,
// wakes the wait and joins the thread; starting and destroying go through the same path.
class TimerPrivate {
public:
  explicit TimerPrivate(Timer* self) : self(self) {}

  Timer* self;
  std::thread thread;
  std::atomic<int> interval{0};
  std::atomic<bool> running{false};
  // Wakes a sleeping loop at once when the timer stops.
  std::mutex sleepMutex;
  std::condition_variable wake;

  void loop() {
    ::pthread_setname_np(::pthread_self(), "Zorvid Timer");
    // The handlers sit outside the loop, so an exception from a callback ends the ticking, not
    // just one round. An exception leaving the thread function would terminate the process.
    try {
      while (running.load()) {
        // Read anew each round: a changed interval counts from the next wait and does not shorten
        // the current one.
        int ms = interval.load();
        if (ms > 0) {
          std::unique_lock lock(sleepMutex);
          wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running.load(); });
          if (!running.load()) break;
        }
        for (const auto& [context, callback] : self->timeoutCallbacks_)
          if (callback) callback(context);
      }
    } catch (const std::exception& e) {
      Logger::log("Timer::loop() ", e.what());
    } catch (...) {
      Logger::log("Timer::loop() unknown exception");
    }
  }

  void stopThread() {
    {
      // The flag changes under the mutex so that it cannot flip between the loop's predicate test
      // and its sleep. Otherwise the notification could be lost and join would last the rest of
      // the interval.
      std::lock_guard lock(sleepMutex);
      running.store(false);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

Timer::Timer() : d(std::make_unique<TimerPrivate>(this)) {}

Timer::~Timer() { d->stopThread(); }

int Timer::interval() const { return d->interval.load(); }

std::atomic<int>& Timer::interval() { return d->interval; }

void Timer::setInterval(int milliseconds) { d->interval.store(milliseconds); }

bool Timer::connectTimeout(void* context, TimeoutCallback callback) {
  if (isRunning()) return false;
  timeoutCallbacks_.emplace_back(context, callback);
  return true;
}

bool Timer::disconnectTimeout(void* context, TimeoutCallback callback) {
  if (isRunning()) return false;
  // Matches context and function together and erases the first match, so a pair connected twice
  // stays connected once.
  auto it = std::find(timeoutCallbacks_.begin(), timeoutCallbacks_.end(), std::make_pair(context, callback));
  if (it == timeoutCallbacks_.end()) return false;
  timeoutCallbacks_.erase(it);
  return true;
}

void Timer::start() {
  // Joining first is required: assigning to a std::thread that is still joinable terminates the
  // process.
  d->stopThread();
  d->running.store(true);
  d->thread = std::thread([p = d.get()] { p->loop(); });
}

void Timer::stop() { d->stopThread(); }

bool Timer::isRunning() const { return d->running.load(); }

}  // namespace Zorvid
