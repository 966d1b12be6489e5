// TaskWorker: one named thread that runs queued tasks in order, for work overlapped with the caller's.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

class TaskWorker {
public:
  // Starts the thread; `name` is cut to the 15 characters Linux keeps.
  explicit TaskWorker(const char* name = "TaskWorker");
  TaskWorker(const TaskWorker&) = delete;
  TaskWorker& operator=(const TaskWorker&) = delete;
  // Stops and joins the thread. Tasks queued before the stop still run; a future whose task never
  // ran reports a broken promise.
  ~TaskWorker();

  // Queues the task and wakes the thread; the future carries its completion or its exception.
  std::future<void> Post(std::packaged_task<void()> task);

private:
  void run();

  std::deque<std::packaged_task<void()>> tasks;
  std::mutex mutex;
  std::condition_variable condition;
  bool running = true;
  std::thread thread;
};
