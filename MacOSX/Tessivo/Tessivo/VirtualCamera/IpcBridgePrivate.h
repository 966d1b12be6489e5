// Internal state of one bridge, the process-wide bridge list and the incoming-message handlers.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AssistantPeer.h"
#include "VirtualCamera/IpcBridge.h"
#include "xpc/object.h"
#include "FrameRingWriter.h"

namespace Zorvid {

// One ordered list of (user data, function) pairs.
template <typename Func>
class CallbackList {
public:
  void connect(void* userData, Func func) {
    if (!func) return;
    std::lock_guard lk(mu_);
    auto entry = std::make_pair(userData, func);
    if (std::find(items_.begin(), items_.end(), entry) == items_.end()) items_.push_back(entry);
  }
  void disconnect(void* userData, Func func) {
    std::lock_guard lk(mu_);
    auto it = std::find(items_.begin(), items_.end(), std::make_pair(userData, func));
    if (it != items_.end()) items_.erase(it);
  }
  // Calls run under the list's lock, so once disconnect returns the pair is never called again;
  // a function may still connect or disconnect on its own thread while it runs.
  bool empty() const {
    std::lock_guard lk(mu_);
    return items_.empty();
  }
  template <typename... Args>
  void call(const Args&... args) const {
    std::lock_guard lk(mu_);
    if (items_.empty()) return;
    const auto snapshot = items_;
    for (const auto& [userData, func] : snapshot) func(userData, args...);
  }

private:
  mutable std::recursive_mutex mu_;
  std::vector<std::pair<void*, Func>> items_;
};

struct IpcBridgeCallbacks {
  CallbackList<IpcBridge::ServerStateChangedFunc> serverStateChanged;
  CallbackList<IpcBridge::FrameReadyFunc> frameReady;
  CallbackList<IpcBridge::DeviceFunc> deviceAdded;
  CallbackList<IpcBridge::DeviceFunc> deviceRemoved;
  CallbackList<IpcBridge::ListenerFunc> listenerAdded;
  CallbackList<IpcBridge::ListenerFunc> listenerRemoved;
  CallbackList<IpcBridge::BroadcastingFunc> broadcastingChanged;
  CallbackList<IpcBridge::MirrorFunc> mirrorChanged;
  CallbackList<IpcBridge::ScalingFunc> scalingChanged;
  CallbackList<IpcBridge::AspectRatioFunc> aspectRatioChanged;
  CallbackList<IpcBridge::SwapRgbFunc> swapRgbChanged;
};

class IpcBridgePrivate {
public:
  explicit IpcBridgePrivate(IpcBridge* owner);

  bool registerPeer(bool asClient);
  // Set when the owner goes: the reconnect worker leaves the bridge alone from then on.
  void retire();
  void unregisterPeer();
  bool connected() const { return peer.isRegistered(); }
  // A request with a synchronous reply; an error value when not connected.
  xpc::Object request(const xpc::Object& message);
  void setError(const std::wstring& text);

  bool isStarted(const std::string& device) const;

  // The process-wide handler table: every incoming message of every bridge goes through it.
  static void dispatch(const xpc::Object& message, xpc::Connection& port);
  // Runs the interruption handling (unregister and register every bridge) off the connection's
  // own thread.
  static void scheduleReconnect();

  IpcBridge* const owner;
  AssistantPeer peer;  // port name, listener and service connections

  mutable std::mutex stateLock;  // guards the fields below
  std::vector<std::string> startedDevices;

  // Each device's frames go through a surface ring of its own.
  std::mutex ringsLock;
  std::map<std::string, std::shared_ptr<FrameRingWriter>> rings;
  std::wstring lastError;
  bool isClient = false;
  bool uninstallOnLastDevice = true;
  bool retired = false;
};

}  // namespace Zorvid
