// Actor-style message queue with one dispatcher thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "Message.h"
#include "threadsafe_queue.h"

class MessageQueue {
public:
  static constexpr uint32_t kStopMessageId = 1000;

  MessageQueue();
  // Stops and joins the dispatcher; messages still queued are discarded unhandled, and their
  // synchronous senders are released.
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Starts the dispatcher thread; call once. Thread creation failure throws std::system_error.
  bool start();
  void postMessage(std::shared_ptr<Message> message);
  // Blocks until the handler has run. Never call it from this queue's own dispatcher.
  void sendMessage(std::shared_ptr<Message> message);

  // Messages waiting to be dispatched.
  size_t pendingCount() const { return queue_.size(); }

private:
  void dispatch();

  std::thread thread_;
  threadsafe_queue<Message> queue_;
  std::atomic<bool> running_{true};
};
