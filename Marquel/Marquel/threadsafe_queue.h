// Blocking FIFO of shared pointers: any thread pushes, one consumer waits and pops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

template <typename T>
class threadsafe_queue {
public:
  void push(std::shared_ptr<T> item) {
    // Notified under the lock: once the item is visible the pusher touches the queue no more,
    // so the owner may destroy it as soon as it sees the item.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
    cond_.notify_one();
  }

  std::shared_ptr<T> wait_and_pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !queue_.empty(); });
    std::shared_ptr<T> item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

  // Non-blocking: null when empty.
  std::shared_ptr<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return nullptr;
    std::shared_ptr<T> item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<T>> queue_;
  std::condition_variable cond_;
};
