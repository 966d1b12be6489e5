// The assistant's public face: peer connections in, one message at a time to the handlers.
#include "Assistant.h"

#include "AssistantMessages.h"
#include "AssistantPrivate.h"
#include "zorvid/logger.h"

namespace Zorvid {

Assistant::Assistant(xpc::RunLoop& runLoop) : d(std::make_unique<AssistantPrivate>(runLoop)) {}

Assistant::~Assistant() {
  // No handler may run once teardown starts: close the peers' service connections first.
  std::map<AssistantPrivate::ConnectionPtr, uint64_t> connections;
  {
    std::lock_guard lk(d->serviceLock);
    connections.swap(d->peerConnections);
  }
  for (const auto& [c, serial] : connections) c->cancel();
  connections.clear();
  std::lock_guard lk(d->serviceLock);
  d->stopTimer();
  d->bindings.clear();
}

void Assistant::setTimeout(double seconds) {
  std::lock_guard lk(d->serviceLock);
  d->timeout = seconds;
}

void Assistant::setPeerTimeout(xpc::Duration timeout) {
  std::lock_guard lk(d->serviceLock);
  d->relayTimeout = timeout;
  d->aliveTimeout = timeout;
}

void Assistant::addPeerConnection(const std::shared_ptr<xpc::Connection>& connection) {
  std::shared_ptr<xpc::Connection> evicted;
  bool accepted = false;
  {
    std::lock_guard lk(d->serviceLock);
    if (!connection->isOpen()) return;
    // Every connection costs a thread and descriptors. At the bound, the oldest connection that
    // never registered makes room (a flood of idle connections cannot lock peers out); when all
    // are registered peers, the new one is closed at once.
    if (d->peerConnections.size() >= d->maxPeerConnections) {
      uint64_t oldest = UINT64_MAX;
      for (const auto& [c, serial] : d->peerConnections) {
        auto b = d->bindings.find(c.get());
        const bool registered = b != d->bindings.end() && !b->second.portName.empty();
        if (!registered && serial < oldest) {
          oldest = serial;
          evicted = c;
        }
      }
      if (!d->refusingConnections)
        Logger::log("ERROR: ", d->maxPeerConnections, " connections open; ",
                    evicted ? "closing the oldest unregistered one" : "refusing new ones");
      d->refusingConnections = true;
      if (evicted) {
        d->peerConnections.erase(evicted);
        d->bindings.erase(evicted.get());
      }
    } else {
      d->refusingConnections = false;
    }
    accepted = !d->refusingConnections || evicted;
    if (accepted) d->peerConnections.emplace(connection, d->connectionSerial++);
  }
  // Outside the lock: cancel() waits for the connection's thread, which may be waiting for it.
  if (evicted) evicted->cancel();
  if (!accepted) return connection->cancel();
  std::weak_ptr<xpc::Connection> weak = connection;
  connection->setEventHandler([this, weak](const xpc::Object& event) {
    if (auto c = weak.lock()) messageReceived(c, event);
  });
  connection->resume();
}

void Assistant::messageReceived(const std::shared_ptr<xpc::Connection>& connection, const xpc::Object& event) {
  Logger::log("Assistant::", "messageReceived", "()");
  std::lock_guard lk(d->serviceLock);
  // A connection closed to make room may still bring the event it was reading.
  if (!d->peerConnections.count(connection)) return;
  if (event.isError()) {
    if (event.errorCode() != xpc::ErrorCode::Invalid) {
      Logger::log("ERROR: ", event.describe());
      return;
    }
    d->peerDied();
    // The connection is finished; it is released on the main thread, which can join its thread.
    d->bindings.erase(connection.get());
    d->runLoop.post([this, connection] {
      std::lock_guard lk2(d->serviceLock);
      d->peerConnections.erase(connection);
    });
    return;
  }
  if (!event.isDictionary() || event.get(Key::kMessage).type() != xpc::Type::Int64) return;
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
