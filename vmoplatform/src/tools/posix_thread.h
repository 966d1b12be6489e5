// A minimal thread class over POSIX threads, with small process-wide thread numbers.
#pragma once

#include <pthread.h>

#include <memory>

namespace vmo {

class PosixThread {
public:
  using Function = void (*)(void*);

  // Starts a thread running fn(arg); when the platform refuses, the object is not a thread.
  PosixThread(Function fn, void* arg);
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;
  // Ends the process when the function still runs and the thread was neither joined nor
  // detached (as std::thread does); a finished thread that was not joined is reaped here.
  ~PosixThread();

  // True from a successful start until the function has returned, or until detach.
  bool joinable() const;
  // Waits for the thread and reaps it; does nothing once it was joined or detached.
  void join();
  // Lets the thread end on its own; the object is not a thread afterwards.
  void detach();
  // The thread's number, 0 when not joinable.
  unsigned long get_id() const;

  // The calling thread's number; numbers are given out from 1 in order of the first query.
  static unsigned long this_thread_id();
  static unsigned hardware_concurrency();

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace vmo
