// The assistant's public face: peer connections in, one message at a time to the handlers.
#include "Assistant.h"

#include "AssistantMessages.h"
#include "AssistantPrivate.h"
#include "zorvid/logger.h"

namespace Zorvid {

Assistant::Assistant(xpc::RunLoop& runLoop) : d(std::make_unique<AssistantPrivate>(runLoop)) {}

Assistant::~Assistant() {
  // No handler may run once teardown starts: close the peers' service connections first.
  std::set<AssistantPrivate::ConnectionPtr> connections;
  {
    std::lock_guard lk(d->serviceLock);
    connections.swap(d->peerConnections);
  }
  for (const auto& c : connections) c->cancel();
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
  {
    std::lock_guard lk(d->serviceLock);
    d->peerConnections.insert(connection);
  }
  std::weak_ptr<xpc::Connection> weak = connection;
  connection->setEventHandler([this, weak](const xpc::Object& event) {
    if (auto c = weak.lock()) messageReceived(c, event);
  });
  connection->resume();
}

void Assistant::messageReceived(const std::shared_ptr<xpc::Connection>& connection, const xpc::Object& event) {
  Logger::log("Assistant::", "messageReceived", "()");
  std::lock_guard lk(d->serviceLock);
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
