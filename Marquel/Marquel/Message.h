// A unit of work addressed to a handler on another component's dispatcher thread.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

class Message;

// Receives messages on its queue's dispatcher thread. No virtual destructor: handlers are the
// components that own the queue and are never deleted through this.
class MessageHandler {
public:
  virtual void onMessage(std::shared_ptr<Message> message) = 0;

protected:
  ~MessageHandler() = default;
};

class Message {
public:
  Message() = default;
  Message(uint32_t id, MessageHandler* handler) : handler(handler), id(id) {}
  // A copy is addressed like the original but has no completion promise of its own.
  Message(const Message& other) : synchronous(other.synchronous), handler(other.handler), id(other.id) {}
  Message& operator=(const Message& other) {
    if (this != &other) {
      promise.reset();
      synchronous = other.synchronous;
      handler = other.handler;
      id = other.id;
    }
    return *this;
  }
  virtual ~Message() = default;

  // Set by sendMessage; fulfilled once the handler has run (or the message is discarded).
  std::shared_ptr<std::promise<int>> promise;
  bool synchronous = false;
  MessageHandler* handler = nullptr;
  uint32_t id = UINT32_MAX;
};
