// The assistant's public face: peer connections in, one message at a time to the handlers.
#include "Assistant.h"

#include <chrono>

#include "AssistantMessages.h"
#include "AssistantPrivate.h"
#include "zorvid/logger.h"

namespace Zorvid {

Assistant::Assistant(xpc::RunLoop& runLoop) : d(std::make_unique<AssistantPrivate>(runLoop)) {}

Assistant::~Assistant() {
  // No handler may run once teardown starts: close the peers' service connections first.
  std::map<AssistantPrivate::ConnectionPtr, AssistantPrivate::PeerConnection> connections;
  {
    std::lock_guard lk(d->serviceLock);
    ++d->epoch;
    connections.swap(d->peerConnections);
  }
  for (const auto& [c, serial] : connections) c->cancel();
  connections.clear();
  std::lock_guard lk(d->serviceLock);
  ++d->epoch;
  d->stopTimer();
  d->bindings.clear();
}

void Assistant::setTimeout(double seconds) {
  std::lock_guard lk(d->serviceLock);
  ++d->epoch;
  d->timeout = seconds;
}

void Assistant::setPeerTimeout(xpc::Duration timeout) {
  std::lock_guard lk(d->serviceLock);
  ++d->epoch;
  d->relayTimeout = timeout;
  d->aliveTimeout = timeout;
}

void Assistant::addPeerConnection(const std::shared_ptr<xpc::Connection>& connection) {
  {
    std::lock_guard lk(d->serviceLock);
    ++d->epoch;
    if (!connection->isOpen()) return;
    // Every connection costs descriptors. At the bound, the oldest connection that never
    // registered is closed to make room (a flood of idle connections cannot lock peers out);
    // while too many are still closing, or all are registered peers, the new one is refused.
    size_t open = 0, closing = 0;
    std::shared_ptr<xpc::Connection> oldest;
    uint64_t oldestSerial = UINT64_MAX;
    for (const auto& [c, state] : d->peerConnections) {
      if (state.closing) {
        ++closing;
        continue;
      }
      ++open;
      auto b = d->bindings.find(c.get());
      const bool registered = b != d->bindings.end() && !b->second.portName.empty();
      if (!registered && state.serial < oldestSerial) {
        oldestSerial = state.serial;
        oldest = c;
      }
    }
    if (open >= d->maxPeerConnections) {
      if (!d->refusingConnections) Logger::log("ERROR: ", d->maxPeerConnections, " connections open; closing idle ones");
      d->refusingConnections = true;
      if (!oldest || closing >= AssistantPrivate::kMaxClosingConnections) {
        connection->cancel();  // never resumed: its descriptors go at once
        return;
      }
      d->peerConnections[oldest].closing = true;
      d->bindings.erase(oldest.get());
      oldest->invalidate();
    } else {
      d->refusingConnections = false;
    }
    d->peerConnections.emplace(connection, AssistantPrivate::PeerConnection{d->connectionSerial++, false});
  }
  std::weak_ptr<xpc::Connection> weak = connection;
  connection->setEventHandler([this, weak](const xpc::Object& event) {
    if (auto c = weak.lock()) messageReceived(c, event);
  });
  // A broadcaster's frames that follow the route of the one before are relayed from their bytes.
  connection->setRawRequestHook([this, weak](uint64_t sequence, bool wantsReply, const uint8_t* body, size_t size) {
    auto c = weak.lock();
    return c && d->routeFrame(c, sequence, wantsReply, body, size);
  });
  // Served by the run loop: the assistant handles one message at a time anyway, and an idle
  // connection then costs no thread.
  connection->resumeOn(d->runLoop);
}

void Assistant::messageReceived(const std::shared_ptr<xpc::Connection>& connection, const xpc::Object& event) {
  // The entry lines of a frame wait in the log's buffer (up to a second, or until a line of anything
  // else), so a frame stream costs no write per frame; every other message's lines are written
  // when it has been handled.
  const bool frame = event.isDictionary() && event.get(Key::kMessage).type() == xpc::Type::Int64 &&
                     Message::id(event) == static_cast<int64_t>(AssistantMessageId::FrameReady);
  {
    // The frames relayed by their route are told before what comes next.
    std::lock_guard lk(d->serviceLock);
    d->logRoutedFrames(std::chrono::steady_clock::now(), false);
  }
  Logger::logBuffered("Assistant::", "messageReceived", "()");
  struct Flush {
    bool frame;
    ~Flush() {
      if (frame) Logger::flushHeld(AssistantPrivate::kFrameLogDelay);
      else Logger::flush();
    }
  } flush{frame};
  std::lock_guard lk(d->serviceLock);
  ++d->epoch;
  auto known = d->peerConnections.find(connection);
  if (known == d->peerConnections.end()) return;
  // A connection closed to make room never registered: its end is no peer's death, and what it
  // still sends is not served.
  const bool closing = known->second.closing;
  if (event.isError()) {
    if (event.errorCode() != xpc::ErrorCode::Invalid) {
      Logger::log("ERROR: ", event.describe());
      return;
    }
    if (!closing) d->peerDied();
    // The connection is finished; it is released on the main thread, which can join its thread.
    d->bindings.erase(connection.get());
    d->runLoop.post([this, connection] {
      std::lock_guard lk2(d->serviceLock);
      ++d->epoch;
      d->peerConnections.erase(connection);
    });
    return;
  }
  if (closing || !event.isDictionary() || event.get(Key::kMessage).type() != xpc::Type::Int64) return;
  auto it = d->handlers.find(Message::id(event));
  if (it == d->handlers.end()) return;  // unknown messages get no reply
  (d.get()->*(it->second))(connection, event);
}

namespace {
std::unique_ptr<Assistant>& instance() {
  static std::unique_ptr<Assistant> a;
  return a;
}
std::mutex& instanceLock() {
  static std::mutex m;
  return m;
}
}  // namespace

xpc::RunLoop& mainRunLoop() {
  static xpc::RunLoop loop;
  return loop;
}

Assistant& assistant() {
  std::lock_guard lk(instanceLock());
  if (!instance()) instance() = std::make_unique<Assistant>(mainRunLoop());
  return *instance();
}

void releaseAssistant() {
  std::unique_ptr<Assistant> a;
  {
    std::lock_guard lk(instanceLock());
    a = std::move(instance());
  }
  a.reset();
}

}  // namespace Zorvid
