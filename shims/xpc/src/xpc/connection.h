// One message connection over a SEQPACKET socket: events to a handler on the connection's own
// thread, one-way sends, and requests whose replies are waited for with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "xpc/object.h"
#include "xpc/unique_fd.h"

namespace xpc {

using Duration = std::chrono::milliseconds;
// A one-way send to a peer whose queue is full gives up after this.
constexpr Duration kDefaultSendTimeout{2000};
// A request waits this long for its reply unless the caller says otherwise.
constexpr Duration kDefaultReplyTimeout{10000};

// The reply of one request: a dictionary or an error value.
class PendingReply {
public:
  explicit PendingReply(std::chrono::steady_clock::time_point deadline);
  // Blocks until the reply, a connection error or the deadline of the request.
  Object wait();
  void fulfil(Object reply);
  std::chrono::steady_clock::time_point deadline() const;

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Connection {
public:
  // How the end of the stream is reported: a client of a named service sees "interrupted"
  // (the service may come back), every other connection "invalid" (the peer is gone).
  enum class Role { ServiceClient, Peer };
  using EventHandler = std::function<void(const Object& event)>;

  // Connects to a named service. On failure the connection exists but every send fails with
  // an invalid-connection error, as for a service that is not loaded.
  static std::shared_ptr<Connection> createService(const std::string& serviceName);
  // A connection from an endpoint value (a socket handed over by a peer). Refused (null, reason
  // in `why`) unless it is a SEQPACKET Unix socket of a process of our own user.
  static std::shared_ptr<Connection> createFromEndpoint(const Object& endpoint, std::string* why = nullptr);
  static std::shared_ptr<Connection> adopt(UniqueFd socket, Role role);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set before resume(). Receives request dictionaries and, once, the error value that ends the
  // connection (not after cancel()). Runs on the connection's thread.
  void setEventHandler(EventHandler handler);
  void resume();
  // Closes the connection; waiting requests fail with an invalid-connection error.
  void cancel();
  bool isOpen() const;

  // One-way send (also how replies are sent). False when the peer is gone, the message breaks
  // the wire limits or the peer's queue stays full for `timeout`.
  bool send(const Object& message, Duration timeout = kDefaultSendTimeout);
  // Sends a request and returns its pending reply at once, so several can be waited for.
  std::shared_ptr<PendingReply> sendRequest(const Object& message, Duration timeout = kDefaultReplyTimeout);
  // Sends a request and waits for the reply dictionary; an error value otherwise.
  Object sendSync(const Object& message, Duration timeout = kDefaultReplyTimeout);

  pid_t peerPid() const;
  uid_t peerUid() const;

  struct State;

private:
  explicit Connection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace xpc
