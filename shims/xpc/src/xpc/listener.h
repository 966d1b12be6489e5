// A listener: the named service socket (bound under a lock, or taken from socket activation) or
// an anonymous one made of a socket pair whose other end travels as an endpoint value.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "xpc/connection.h"
#include "xpc/object.h"

namespace xpc {

class RunLoop;

class Listener {
public:
  using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  // The listener of a named service. A socket handed over by the user service manager
  // (LISTEN_PID/LISTEN_FDS) is used when present; otherwise the socket is bound in the runtime
  // folder while a lock file keeps a second instance out. Null (reason in `why`) on failure.
  static std::unique_ptr<Listener> createService(const std::string& serviceName, std::string* why = nullptr);
  // An anonymous listener; its single peer connects through endpoint().
  static std::unique_ptr<Listener> createAnonymous();

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Set before resume(). New connections of other users are refused before they reach it.
  void setNewConnectionHandler(NewConnectionHandler handler);
  void resume();
  // Like resume(), but connections are accepted on the run loop's thread instead of a thread of
  // their own, so that a process whose connections the loop serves has one thread (each of its
  // calls on a descriptor then takes no reference on the file). Cancel on the loop's thread, or
  // once it has stopped.
  void resumeOn(RunLoop& loop);
  void cancel();

  // Anonymous listener: the value to hand to the peer ("connection"); the listener keeps no copy,
  // so a second call gives a null value.
  Object endpoint();

  struct Impl;

private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xpc
