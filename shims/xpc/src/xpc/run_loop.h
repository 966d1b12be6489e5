// The main thread's run loop: one-shot timers, work posted from other threads, and the
// termination signals, all served on the thread that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace xpc {

class RunLoop {
public:
  using TimerId = uint64_t;

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and in threads it starts later) and
  // lets run() end on them, also when a thread with a mask of its own takes one. Call before any
  // thread is started; one loop of a process at a time.
  void stopOnTerminationSignals();

  // Runs until stop() or a termination signal.
  void run();
  // Safe from any thread, also before run().
  void stop();
  bool stopped() const;
  // True on the thread inside run(): work of the loop's own connections may be done there at once.
  bool runsOnThisThread() const;

  // A one-shot timer `seconds` from now; its callback runs on the loop's thread.
  TimerId addTimer(double seconds, std::function<void()> callback);
  void removeTimer(TimerId id);
  // Work to run on the loop's thread soon.
  void post(std::function<void()> work);

  // Serves a descriptor on the loop's thread: `interest` says which poll events are wanted now
  // (asked before every wait), `ready` gets those that occurred and returns false to end the
  // watch. Safe from any thread.
  using WatchId = uint64_t;
  WatchId watch(int fd, std::function<short()> interest, std::function<bool(short revents)> ready);
  // Makes the loop ask every watch for its interest again (after it changed on another thread).
  void wake();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xpc
