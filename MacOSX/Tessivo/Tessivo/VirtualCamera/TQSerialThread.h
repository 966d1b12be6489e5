// A named thread that runs posted work one call at a time, in posting order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TQSerialThread {
public:
  explicit TQSerialThread(std::string name);
  // Cancels: work not yet started is dropped; the running call ends the thread when it returns.
  ~TQSerialThread();
  TQSerialThread(const TQSerialThread&) = delete;
  TQSerialThread& operator=(const TQSerialThread&) = delete;

  // Never waits for the work. False once cancelled.
  bool post(std::function<void()> work);
  void cancel();
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
  void run();

  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool cancelled_ = false;
  std::thread thread_;
};
