// A peer's side of the assistant: registration with its service connection and message port,
// requests, and the messages that arrive on the port (the liveness query is answered here).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AssistantProtocol.h"
#include "xpc/connection.h"
#include "xpc/listener.h"

namespace Zorvid {

class AssistantPeer {
public:
  // A message of the assistant on the message port (a relayed frame or a notice); a frame is
  // answered by sending Object::createReply(message) on `port`.
  using MessageHandler = std::function<void(const xpc::Object& message, xpc::Connection& port)>;
  // The registered service connection was interrupted (the assistant went away); runs on that
  // connection's thread, so re-registration belongs on another thread. A failed registerPeer()
  // and a connection ended by unregisterPeer() never report one.
  using InterruptionHandler = std::function<void()>;
  // Any error event of the connections, with its description, for the owner's log.
  using ErrorHandler = std::function<void(const std::string& description)>;

  explicit AssistantPeer(std::string serviceName = kAssistantServiceName);
  ~AssistantPeer();
  AssistantPeer(const AssistantPeer&) = delete;
  AssistantPeer& operator=(const AssistantPeer&) = delete;

  // Set before registerPeer().
  void setMessageHandler(MessageHandler handler);
  void setInterruptionHandler(InterruptionHandler handler);
  void setErrorHandler(ErrorHandler handler);

  // RequestPort, then AddPort with a fresh anonymous listener. True when registered (also when
  // it already was).
  bool registerPeer(bool asClient, const std::string& appName = std::string());
  // Releases the message port and sends RemovePort one-way.
  void unregisterPeer();
  bool isRegistered() const;
  std::string portName() const;

  // A request with a synchronous reply on the service connection; an error value when not
  // connected.
  xpc::Object request(const xpc::Object& message, xpc::Duration timeout = xpc::kDefaultReplyTimeout);
  // The same into a reply object the caller keeps from request to request (no allocation).
  void request(const xpc::Object& message, xpc::Object& reply, xpc::Duration timeout = xpc::kDefaultReplyTimeout);
  bool sendOneWay(const xpc::Object& message);

private:
  void onPortEvent(const xpc::Object& event, xpc::Connection& port);
  void reportError(const xpc::Object& event);

  const std::string serviceName_;
  std::mutex registration_;  // one register or unregister at a time
  mutable std::mutex mu_;
  std::string portName_;
  std::shared_ptr<xpc::Connection> service_;
  std::unique_ptr<xpc::Listener> listener_;
  std::shared_ptr<xpc::Connection> port_;
  MessageHandler messageHandler_;
  InterruptionHandler interruptionHandler_;
  ErrorHandler errorHandler_;
};

}  // namespace Zorvid
