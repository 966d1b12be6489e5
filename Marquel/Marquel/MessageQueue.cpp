// Dispatcher loop of the message queue.
#include "MessageQueue.h"

#include <cstdio>
#include <exception>

#include "vmolog.h"

namespace {
vmo::logapi::Logger gMessageQueueLog("MediaCore");

// Value a discarded synchronous message is completed with; senders do not read it.
constexpr int kHandled = 10;
constexpr int kDiscarded = -1;

void complete(Message& m, int value) {
  if (m.synchronous && m.promise) {
    m.promise->set_value(value);
    m.promise.reset();
  }
}
}  // namespace

MessageQueue::MessageQueue() = default;

MessageQueue::~MessageQueue() {
  running_ = false;
  queue_.push(std::make_shared<Message>(kStopMessageId, nullptr));
  if (thread_.joinable()) thread_.join();
  while (std::shared_ptr<Message> m = queue_.try_pop()) complete(*m, kDiscarded);
}

bool MessageQueue::start() {
  if (thread_.joinable()) return true;  // one dispatcher per queue
  running_ = true;
  thread_ = std::thread([this] { dispatch(); });
  return true;
}

void MessageQueue::postMessage(std::shared_ptr<Message> message) {
  if (!message) return;
  queue_.push(std::move(message));
}

void MessageQueue::sendMessage(std::shared_ptr<Message> message) {
  if (!message) return;
  message->synchronous = true;
  message->promise = std::make_shared<std::promise<int>>();
  std::future<int> done = message->promise->get_future();
  queue_.push(std::move(message));
  done.wait();
}

void MessageQueue::dispatch() {
  unsigned long long count = 0;
  while (running_) {
    std::shared_ptr<Message> m = queue_.wait_and_pop();
    if (m->id == kStopMessageId) break;
    if (m->handler) {
      // A handler's failure is its own; it must not end the dispatcher or the process.
      try {
        m->handler->onMessage(m);
      } catch (const std::exception& e) {
        VMOLOG(gMessageQueueLog, 4, "Message " << m->id << " handler failed: " << e.what());
      } catch (...) {
        VMOLOG(gMessageQueueLog, 4, "Message " << m->id << " handler failed");
      }
    } else {
      VMOLOG(gMessageQueueLog, 3, "Message " << m->id << " has no handler");
    }
    complete(*m, kHandled);
    std::this_thread::yield();
    std::printf("%llu: Actor::run()\n", count);
    ++count;
  }
}
