// TaskWorker: one named thread that runs queued tasks in order, for work overlapped with the caller's.
#include "legacy/TaskWorker.h"

#include <string>

#include "utils/os.h"

TaskWorker::TaskWorker(const char* name) {
  // Started last, once every member it touches exists.
  thread = std::thread([this, threadName = std::string(name ? name : "TaskWorker")] {
    vmo::os::NameCurThread(threadName.c_str());
    run();
  });
}

TaskWorker::~TaskWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
  }
  condition.notify_all();
  if (thread.joinable()) thread.join();
}

std::future<void> TaskWorker::Post(std::packaged_task<void()> task) {
  std::future<void> future = task.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  condition.notify_one();
  return future;
}

void TaskWorker::run() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      condition.wait(lock, [this] { return !tasks.empty() || !running; });
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // A packaged task stores its own exception in the future, so nothing escapes the thread.
    task();
  }
}
