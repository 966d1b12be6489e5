// A guard for tests of calls that must refuse a FIFO at once instead of waiting for a writer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace archive_test {

// Runs `call`, which must return without anyone opening the FIFO at `fifo` for writing. Should it
// wait on the FIFO instead, the guard opens the writing end after a generous delay, which lets the
// call go on: the test then fails instead of hanging.
inline bool returnsWithoutAWriter(const std::string& fifo, const std::function<void()>& call) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false, rescued = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (finished.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) return;
    rescued = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  call();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  finished.notify_one();
  guard.join();
  return !rescued;
}

}  // namespace archive_test
