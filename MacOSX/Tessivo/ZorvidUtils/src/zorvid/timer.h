// Periodic caller: a thread that calls its callbacks in order every interval.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace Zorvid {

class TimerPrivate;

class Timer {
public:
  using TimeoutCallback = void (*)(void* context);

  Timer();
  ~Timer();  // stops and joins the thread
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int interval() const;
  std::atomic<int>& interval();  // milliseconds; 0 or below calls again at once
  void setInterval(int milliseconds);

  // The list is fixed while the timer runs: both return false then and change nothing.
  bool connectTimeout(void* context, TimeoutCallback callback);
  bool disconnectTimeout(void* context, TimeoutCallback callback);

  // Restarts a running timer.
  void start();
  void stop();
  bool isRunning() const;

private:
  std::vector<std::pair<void*, TimeoutCallback>> timeoutCallbacks_;
  std::unique_ptr<TimerPrivate> d;
  friend class TimerPrivate;
};

}  // namespace Zorvid
