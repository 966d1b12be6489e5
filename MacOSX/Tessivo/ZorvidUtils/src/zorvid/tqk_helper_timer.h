// Stream timer: a named thread that calls one callback under the caller's lock, pausing between calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TQKHelperTimer {
public:
  // Starts the "Tessivo Stream Thread" at once; `mutex` (may be null) is held around each call.
  TQKHelperTimer(double interval, std::mutex* mutex);
  ~TQKHelperTimer();  // stops and joins
  TQKHelperTimer(const TQKHelperTimer&) = delete;
  TQKHelperTimer& operator=(const TQKHelperTimer&) = delete;

  // Ends the loop after the current call; does not wait for the thread.
  void stop();

  double interval() const { return interval_; }
  bool isRunning() const { return isRunning_.load(); }
  std::function<void()> callback() const;
  void setCallback(std::function<void()> callback);
  std::mutex* mutex() const { return mutex_; }

private:
  void threadLoop();

  const double interval_;
  std::mutex* const mutex_;
  std::atomic<bool> isRunning_{true};
  mutable std::mutex callbackMutex_;  // the callback is copied in and out atomically
  std::function<void()> callback_;
  std::mutex pauseMutex_;
  std::condition_variable wake_;
  std::thread thread_;
};
