// A peer's side of the assistant.
#include "AssistantPeer.h"

#include "AssistantMessages.h"

namespace Zorvid {

// Registration takes two synchronous requests on a new service connection: one obtains a port
// name, the other hands over the endpoint of an anonymous listener. After that, requests leave on
// the service connection, and messages arrive through onPortEvent on the connection the listener
// accepted. registration_ is held for a whole register or unregister, while mu_ covers only short
// accesses to the fields and handlers, so no request waits and no handler runs under it.
AssistantPeer::AssistantPeer(std::string serviceName) : serviceName_(std::move(serviceName)) {}

AssistantPeer::~AssistantPeer() { unregisterPeer(); }

void AssistantPeer::setMessageHandler(MessageHandler handler) {
  std::lock_guard lk(mu_);
  messageHandler_ = std::move(handler);
}

void AssistantPeer::setInterruptionHandler(InterruptionHandler handler) {
  std::lock_guard lk(mu_);
  interruptionHandler_ = std::move(handler);
}

void AssistantPeer::setErrorHandler(ErrorHandler handler) {
  std::lock_guard lk(mu_);
  errorHandler_ = std::move(handler);
}

void AssistantPeer::reportError(const xpc::Object& event) {
  // The handler is copied under mu_ and called after the lock is released, so it may call
  // isRegistered() or a setter without deadlocking on the non-recursive mutex.
  ErrorHandler h;
  {
    std::lock_guard lk(mu_);
    h = errorHandler_;
  }
  if (h) h(event.describe());
}

void AssistantPeer::onPortEvent(const xpc::Object& event, xpc::Connection& port) {
  if (event.isError()) {
    reportError(event);
    return;
  }
  // Answered here, never behind a request of our own, so a busy peer still counts as alive.
  if (Message::id(event) == static_cast<int64_t>(AssistantMessageId::IsAlive)) {
    port.send(Message::aliveReply(event));
    return;
  }
  MessageHandler h;
  {
    std::lock_guard lk(mu_);
    h = messageHandler_;
  }
  if (h) h(event, port);
}

bool AssistantPeer::registerPeer(bool asClient, const std::string& appName) {
  std::lock_guard reg(registration_);
  if (isRegistered()) return true;

  auto service = xpc::Connection::createService(serviceName_);
  // The handler captures a plain pointer, used only for comparison; a shared_ptr captured here
  // would let the connection keep itself alive through its own handler.
  xpc::Connection* const raw = service.get();
  service->setEventHandler([this, raw](const xpc::Object& event) {
    if (!event.isError()) return;
    reportError(event);
    if (event.errorCode() != xpc::ErrorCode::Interrupted) return;
    InterruptionHandler h;
    {
      std::lock_guard lk(mu_);
      // Only the end of the registered connection is an interruption. An attempt that fails
      // (e.g. one that reached an assistant that was still dying) reports its failure through
      // registerPeer's result, and an unregistered connection's end is expected.
      if (service_.get() != raw) return;
      h = interruptionHandler_;
    }
    if (h) h();
  });
  service->resume();

  xpc::Object reply = service->sendSync(Message::requestPort(asClient, appName));
  // An error reply yields an empty name, so it takes the same exit as a reply without a port.
  const std::string port = reply.isDictionary() ? reply.getString(Key::kPort) : std::string();
  if (port.empty()) {
    service->cancel();
    return false;
  }

  auto listener = xpc::Listener::createAnonymous();
  std::shared_ptr<xpc::Connection> accepted;
  listener->setNewConnectionHandler([this, &accepted](std::shared_ptr<xpc::Connection> c) {
    accepted = c;
    xpc::Connection* raw = c.get();
    c->setEventHandler([this, raw](const xpc::Object& event) { onPortEvent(event, *raw); });
    c->resume();
  });
  listener->resume();

  reply = service->sendSync(Message::addPort(port, listener->endpoint()));
  if (!Message::replyStatus(reply)) {
    // unregisterPeer() cannot do this cleanup: it would lock registration_ a second time, and the
    // fields it releases are not set yet.
    listener->cancel();
    service->cancel();
    return false;
  }
  {
    std::lock_guard lk(mu_);
    // Checked under the lock the event handler takes: an end seen before this is this attempt's
    // failure, one after it reaches the handler as an interruption.
    if (service->isOpen()) {
      portName_ = port;
      // From here the event handler's comparison with raw matches; until now service_ was null, so
      // an interruption was only reported as an error.
      service_ = std::move(service);
      listener_ = std::move(listener);
      port_ = std::move(accepted);
      return true;
    }
  }
  listener->cancel();
  service->cancel();
  return false;
}

void AssistantPeer::unregisterPeer() {
  std::lock_guard reg(registration_);
  std::shared_ptr<xpc::Connection> service, port;
  std::unique_ptr<xpc::Listener> listener;
  std::string name;
  {
    // Emptying the fields first makes isRegistered() false and stops the service handler from
    // matching, so the cancels below cannot look like an interruption.
    std::lock_guard lk(mu_);
    service = std::move(service_);
    listener = std::move(listener_);
    port = std::move(port_);
    name = std::move(portName_);
    // A moved-from string has unspecified content, so it is cleared explicitly.
    portName_.clear();
  }
  if (listener) listener->cancel();
  if (port) port->cancel();
  if (service) {
    // RemovePort needs the connection still open, so it goes before the cancel.
    if (!name.empty()) service->send(Message::removePort(name));
    service->cancel();
  }
}

bool AssistantPeer::isRegistered() const {
  std::lock_guard lk(mu_);
  return service_ != nullptr && !portName_.empty();
}

std::string AssistantPeer::portName() const {
  std::lock_guard lk(mu_);
  return portName_;
}

xpc::Object AssistantPeer::request(const xpc::Object& message, xpc::Duration timeout) {
  std::shared_ptr<xpc::Connection> service;
  {
    std::lock_guard lk(mu_);
    // The local shared_ptr keeps the connection object alive if unregisterPeer() runs while this
    // request waits.
    service = service_;
  }
  if (!service) return xpc::Object::error(xpc::ErrorCode::Invalid);
  return service->sendSync(message, timeout);
}

void AssistantPeer::request(const xpc::Object& message, xpc::Object& reply, xpc::Duration timeout) {
  std::shared_ptr<xpc::Connection> service;
  {
    std::lock_guard lk(mu_);
    service = service_;
  }
  // The kept reply is overwritten here too, so the status of an earlier request cannot pass for
  // this one's.
  if (!service) reply = xpc::Object::error(xpc::ErrorCode::Invalid);
  else service->sendSync(message, reply, timeout);
}

bool AssistantPeer::sendOneWay(const xpc::Object& message) {
  std::shared_ptr<xpc::Connection> service;
  {
    std::lock_guard lk(mu_);
    service = service_;
  }
  return service && service->send(message);
}

}  // namespace Zorvid
