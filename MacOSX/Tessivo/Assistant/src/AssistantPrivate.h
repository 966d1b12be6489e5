// The assistant's state and its message handlers; every entry point runs under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "AssistantDevice.h"
#include "xpc/connection.h"
#include "xpc/run_loop.h"

namespace Zorvid {

class AssistantPrivate {
public:
  using ConnectionPtr = std::shared_ptr<xpc::Connection>;
  using Handler = void (AssistantPrivate::*)(const ConnectionPtr& connection, const xpc::Object& message);

  // A relayed frame or a liveness query waits this long for each peer's answer, so a stopped
  // peer cannot hold the others; a notice waits this long for room in a full queue.
  static constexpr xpc::Duration kRelayTimeout{1000};
  static constexpr xpc::Duration kAliveTimeout{1000};
  static constexpr xpc::Duration kNoticeTimeout{250};

  explicit AssistantPrivate(xpc::RunLoop& runLoop);
  ~AssistantPrivate();

  std::map<std::string, ConnectionPtr> servers;
  std::map<std::string, ConnectionPtr> clients;
  std::map<std::string, AssistantDevice> devices;
  std::map<int64_t, Handler> handlers;
  std::optional<xpc::RunLoop::TimerId> timer;
  double timeout = 0;

  // The port counter of this process: the current value, then incremented.
  static uint64_t id();

  // One message at a time: every handler, liveness pass and timer change holds it.
  std::mutex serviceLock;
  xpc::RunLoop& runLoop;
  // The service connections of the peers, and the port name issued to and registered by each.
  struct Binding {
    std::string issued;
    std::string portName;
  };
  std::set<ConnectionPtr> peerConnections;
  std::map<const xpc::Connection*, Binding> bindings;

  void frameReady(const ConnectionPtr& c, const xpc::Object& m);
  void requestPort(const ConnectionPtr& c, const xpc::Object& m);
  void addPort(const ConnectionPtr& c, const xpc::Object& m);
  void removePort(const ConnectionPtr& c, const xpc::Object& m);
  void deviceCreate(const ConnectionPtr& c, const xpc::Object& m);
  void deviceDestroy(const ConnectionPtr& c, const xpc::Object& m);
  void devicesList(const ConnectionPtr& c, const xpc::Object& m);
  void description(const ConnectionPtr& c, const xpc::Object& m);
  void formats(const ConnectionPtr& c, const xpc::Object& m);
  void listenerAdd(const ConnectionPtr& c, const xpc::Object& m);
  void listenerRemove(const ConnectionPtr& c, const xpc::Object& m);
  void listeners(const ConnectionPtr& c, const xpc::Object& m);
  void listener(const ConnectionPtr& c, const xpc::Object& m);
  void broadcasting(const ConnectionPtr& c, const xpc::Object& m);
  void setBroadcasting(const ConnectionPtr& c, const xpc::Object& m);
  void mirroring(const ConnectionPtr& c, const xpc::Object& m);
  void setMirroring(const ConnectionPtr& c, const xpc::Object& m);
  void scaling(const ConnectionPtr& c, const xpc::Object& m);
  void setScaling(const ConnectionPtr& c, const xpc::Object& m);
  void aspectRatio(const ConnectionPtr& c, const xpc::Object& m);
  void setAspectRatio(const ConnectionPtr& c, const xpc::Object& m);
  void swapRgb(const ConnectionPtr& c, const xpc::Object& m);
  void setSwapRgb(const ConnectionPtr& c, const xpc::Object& m);

  void peerDied();
  void removePortByName(std::string name);
  void releaseDevicesFromPeer(const std::string& name);
  void deviceDestroyById(const std::string& path);
  void startTimer();
  void stopTimer();
  void timerTimeout(const std::shared_ptr<xpc::RunLoop::TimerId>& holder);
  void loadCameras();
  std::string preferencesAddCamera(const std::wstring& description, const std::vector<VideoFormat>& formats);
  std::string preferencesAddCamera(const std::string& path, const std::wstring& description,
                                   const std::vector<VideoFormat>& formats);
  void preferencesRemoveCamera(const std::string& path);

  // The port name this connection registered, while that peer is still registered; else "".
  std::string callerPort(const ConnectionPtr& c) const;
  void notifyClients(const xpc::Object& notice);
  // Applies a setting message to its device: `change` answers whether anything changed; only a
  // change is relayed to the clients and answered with status true.
  void changeDevice(const ConnectionPtr& c, const xpc::Object& m, const std::function<bool(AssistantDevice&)>& change);
  void reply(const ConnectionPtr& c, const xpc::Object& request, const char* key, xpc::Object value);
  void refuse(const ConnectionPtr& c, const xpc::Object& request, const std::string& why);
};

}  // namespace Zorvid
