/*
 * Checks a message queue whose own thread hands messages to their handlers in order. Posting does
 * not wait for the handler, while sending waits until the message has been dealt with, and tests
 * use that wait as a barrier before they read what the handler recorded. Others cover the stop
 * message, a throwing handler, copies of messages, and destruction of the queue while a sender
 * still waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MessageQueue.h"

namespace {

// Both latches have a count of one and cannot be reset, so a handler can take kSlowId only once.
class RecordingHandler : public MessageHandler {
public:
  void onMessage(std::shared_ptr<Message> m) override {
    if (m->id == kThrowId) throw std::runtime_error("handler failure");
    if (m->id == kSlowId) {
      entered.count_down();
      release.wait();
    }
    seen.push_back(m->id);  // only the dispatcher thread writes
    finished = true;
  }
  static constexpr uint32_t kThrowId = 7;
  static constexpr uint32_t kSlowId = 8;
  std::vector<uint32_t> seen;
  std::atomic<bool> finished{false};
  std::latch entered{1};
  std::latch release{1};
};

void waitUntilQueued(const MessageQueue& q, size_t n) {
  while (q.pendingCount() < n) std::this_thread::yield();
}

TEST(MessageQueue, SendReturnsAfterTheHandlerRan) {
  RecordingHandler h;
  MessageQueue q;
  ASSERT_TRUE(q.start());
  q.sendMessage(std::make_shared<Message>(1, &h));
  EXPECT_TRUE(h.finished);
  ASSERT_EQ(h.seen.size(), 1u);
  EXPECT_EQ(h.seen[0], 1u);
}

TEST(MessageQueue, StopIdEndsTheLoopAndTracesCountFromZero) {
  RecordingHandler h;
  testing::internal::CaptureStdout();
  {
    MessageQueue q;
    q.start();
    q.postMessage(std::make_shared<Message>(1, &h));
    q.postMessage(std::make_shared<Message>(2, &h));
    q.postMessage(std::make_shared<Message>(MessageQueue::kStopMessageId, nullptr));
    q.postMessage(std::make_shared<Message>(3, &h));
    // Once only the message behind the stop is left, the loop has ended; it stays queued.
    while (q.pendingCount() != 1) std::this_thread::yield();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.seen, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(out, "0: Actor::run()\n1: Actor::run()\n");
}

TEST(MessageQueue, ThrowingHandlerDoesNotEndTheLoop) {
  RecordingHandler h;
  MessageQueue q;
  q.start();
  // This returns although the handler throws: the waiting sender is released either way.
  q.sendMessage(std::make_shared<Message>(RecordingHandler::kThrowId, &h));
  q.sendMessage(std::make_shared<Message>(2, &h));
  EXPECT_EQ(h.seen, (std::vector<uint32_t>{2}));
}

TEST(MessageQueue, ConcurrentDestructionReleasesAWaitingSender) {
  RecordingHandler h;
  std::thread sender;
  {
    MessageQueue q;
    q.start();
    q.postMessage(std::make_shared<Message>(MessageQueue::kStopMessageId, nullptr));
    while (q.pendingCount() != 0) std::this_thread::yield();
    // The loop has already ended, so no dispatcher will take message 5; the queue's destruction
    // has to complete it.
    sender = std::thread([&] { q.sendMessage(std::make_shared<Message>(5, &h)); });
    waitUntilQueued(q, 1);
  }
  sender.join();  // would hang if the discarded message were never completed
  EXPECT_TRUE(h.seen.empty());
}

TEST(MessageQueue, ConcurrentDestructionWhileHandling) {
  RecordingHandler h;
  std::thread sender;
  {
    MessageQueue q;
    q.start();
    q.postMessage(std::make_shared<Message>(RecordingHandler::kSlowId, &h));
    h.entered.wait();
    sender = std::thread([&] { q.sendMessage(std::make_shared<Message>(5, &h)); });
    waitUntilQueued(q, 1);
    // The release comes before the scope ends because the dispatcher is still inside the handler.
    // Message 5 may be handled or discarded; the test asks only that the sender returns.
    h.release.count_down();
  }
  sender.join();
}

// A std::promise can be fulfilled only once, so a copy sharing it would cause a throw when the
// second message completes. Copying and assigning therefore leave it null.
TEST(MessageQueue, CopyHasNoPromise) {
  RecordingHandler h;
  Message m(42, &h);
  m.synchronous = true;
  m.promise = std::make_shared<std::promise<int>>();
  Message copy(m);
  EXPECT_EQ(copy.id, 42u);
  EXPECT_EQ(copy.handler, &h);
  EXPECT_TRUE(copy.synchronous);
  EXPECT_EQ(copy.promise, nullptr);
  Message assigned;
  EXPECT_EQ(assigned.id, UINT32_MAX);
  assigned = m;
  EXPECT_EQ(assigned.promise, nullptr);

  // A synchronous copy without a promise is handled like any posted message.
  MessageQueue q;
  q.start();
  q.postMessage(std::make_shared<Message>(copy));
  // This returns after 43, queued behind 42, has run, so seen is complete.
  q.sendMessage(std::make_shared<Message>(43, &h));
  EXPECT_EQ(h.seen, (std::vector<uint32_t>{42, 43}));
}

}  // namespace
