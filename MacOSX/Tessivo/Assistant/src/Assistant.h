// The assistant service: peers, virtual devices, frame relay, idle exit.
#pragma once

#include <memory>

#include "xpc/connection.h"
#include "xpc/run_loop.h"

namespace Zorvid {

class AssistantPrivate;

class Assistant {
public:
  // The run loop serves the idle timer and stops when it fires.
  explicit Assistant(xpc::RunLoop& runLoop);
  ~Assistant();
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  // Idle time before exit, in seconds; 0 or less never exits. Starts no timer.
  void setTimeout(double seconds);
  // How long a relayed frame or an alive query waits for one peer.
  void setPeerTimeout(xpc::Duration timeout);
  // A new peer's service connection: its events reach messageReceived from now on.
  void addPeerConnection(const std::shared_ptr<xpc::Connection>& connection);
  // One event of a peer's service connection.
  void messageReceived(const std::shared_ptr<xpc::Connection>& connection, const xpc::Object& event);

private:
  std::unique_ptr<AssistantPrivate> d;
};

// The process-wide assistant, made on the first call with the main run loop; destroyed by
// releaseAssistant() before main returns, so its shutdown notices go out while all else lives.
Assistant& assistant();
xpc::RunLoop& mainRunLoop();
void releaseAssistant();

}  // namespace Zorvid
