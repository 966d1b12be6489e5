// A worker thread that runs a runnable's Init, then Loop until stopped, then Finish.
#pragma once

#include <memory>

namespace vmo {

// The work a vmo::Thread runs: Init once, Loop again and again, Finish once.
class ThreadRunnable {
public:
  virtual ~ThreadRunnable() = default;
  virtual void Init() = 0;
  virtual void Loop() = 0;
  // The result is not used by the thread.
  virtual int Finish() = 0;
};

class Thread {
public:
  // Takes the runnable and starts at once.
  explicit Thread(std::unique_ptr<ThreadRunnable>&& runnable);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops (as Stop), then destroys the runnable.
  ~Thread();

  // Starts the loop on a new thread (again after Stop, with the same runnable). Returns 0, or -1
  // when the thread still runs or there is no runnable. A refused platform thread throws
  // std::system_error.
  int Run();
  // Lets the current Loop call finish, runs Finish and joins. Does nothing when stopped.
  void Stop();
  // Blocks until Init has returned on the current run; returns at once when not running.
  void WaitForInit();

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo
