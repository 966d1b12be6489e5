// Registration of a bridge, the process-wide bridge list, incoming messages and re-registration.
#include "VirtualCamera/IpcBridgePrivate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "AssistantMessages.h"
#include "VirtualCamera/BridgeRegistry.h"
#include "VirtualCamera/PluginInstaller.h"
#include "utils/os.h"
#include "xpc/notification_center.h"
#include "xpc/surface.h"
#include "xpc/surface_ring.h"
#include "zorvid/frame_fit.h"
#include "zorvid/logger.h"
#include "zorvid/tqk_helper.h"

namespace Zorvid {

using xpc::Object;

namespace {

void logPrivateEntry(const char* name) { Logger::log("IpcBridgePrivate::", name, "()"); }

// How long re-registration keeps trying while the assistant comes back.
constexpr auto kReconnectPatience = std::chrono::seconds(5);

}  // namespace

// ---- The process-wide list ----

BridgeRegistry& BridgeRegistry::instance() {
  // Never destroyed: bridges owned by other process-wide objects may go after it at exit.
  static BridgeRegistry* registry = new BridgeRegistry();
  return *registry;
}

void BridgeRegistry::add(const Entry& entry) {
  std::lock_guard lk(mu_);
  entries_.push_back(entry);
}

void BridgeRegistry::remove(const IpcBridgePrivate* d) {
  std::thread worker;
  {
    std::lock_guard lk(mu_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.d.get() == d; }),
                   entries_.end());
    if (!entries_.empty()) return;
    // The last bridge is gone: so is the reconnect worker.
    std::lock_guard wk(workerLock_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
      stopWorker_ = true;
      workerCv_.notify_all();
      worker = std::move(worker_);
    }
  }
  if (worker.joinable()) worker.join();
}

std::vector<BridgeRegistry::Entry> BridgeRegistry::snapshot() const {
  std::lock_guard lk(mu_);
  return entries_;
}

void BridgeRegistry::snapshotInto(std::vector<Entry>& entries) const {
  std::lock_guard lk(mu_);
  entries = entries_;
}

std::vector<std::wstring> BridgeRegistry::driverPaths() const {
  std::lock_guard lk(mu_);
  return driverPaths_;
}

void BridgeRegistry::setDriverPaths(const std::vector<std::wstring>& paths) {
  std::lock_guard lk(mu_);
  driverPaths_ = paths;
}

void BridgeRegistry::scheduleReconnect() {
  std::lock_guard lk(mu_);
  std::lock_guard wk(workerLock_);
  if (entries_.empty()) return;
  reconnectPending_ = true;
  if (!worker_.joinable()) {
    stopWorker_ = false;
    worker_ = std::thread([this] { workerLoop(); });
  }
  workerCv_.notify_all();
}

void BridgeRegistry::workerLoop() {
  vmo::os::NameCurThread("IpcBridge Retry");
  std::unique_lock lk(workerLock_);
  for (;;) {
    workerCv_.wait(lk, [&] { return stopWorker_ || reconnectPending_; });
    if (stopWorker_) return;
    lk.unlock();
    reconnectAll();
    lk.lock();
  }
}

void BridgeRegistry::reconnectAll() {
  const auto entries = snapshot();
  for (const auto& e : entries) {
    e.callbacks->serverStateChanged.call(IpcBridge::Unavailable);
    e.d->unregisterPeer();
    // The assistant drops a departed port's broadcasting (a new assistant never had it): under the
    // new name nothing is started yet, so the next deviceStart announces it again, also when no
    // stop came in between because a listener was back first.
    std::lock_guard lk(e.d->stateLock);
    e.d->startedDevices.clear();
  }
  {
    // Every connection of the interruption is closed now; a later event is a new interruption.
    std::lock_guard wk(workerLock_);
    reconnectPending_ = false;
  }
  for (const auto& e : entries) {
    bool client;
    {
      std::lock_guard lk(e.d->stateLock);
      if (e.d->retired) continue;
      client = e.d->isClient;
    }
    // The assistant may still be on its way back (restarted by the service manager or by us).
    const auto until = std::chrono::steady_clock::now() + kReconnectPatience;
    bool ok = e.d->registerPeer(client);
    while (!ok && std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard wk(workerLock_);
        if (stopWorker_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ok = e.d->registerPeer(client);
    }
    if (ok) e.callbacks->serverStateChanged.call(IpcBridge::Available);
  }
}

// ---- One bridge ----

IpcBridgePrivate::IpcBridgePrivate(IpcBridge* owner) : owner(owner) {
  peer.setMessageHandler([](const Object& m, xpc::Connection& port) { dispatch(m, port); });
  peer.setInterruptionHandler([] { scheduleReconnect(); });
  peer.setErrorHandler([](const std::string& description) { Logger::log("ERROR: ", description); });
}

void IpcBridgePrivate::retire() {
  std::lock_guard lk(stateLock);
  retired = true;
}

void IpcBridgePrivate::setError(const std::wstring& text) {
  std::lock_guard lk(stateLock);
  lastError = text;
}

bool IpcBridgePrivate::isStarted(const std::string& device) const {
  std::lock_guard lk(stateLock);
  return std::find(startedDevices.begin(), startedDevices.end(), device) != startedDevices.end();
}

Object IpcBridgePrivate::request(const Object& message) { return peer.request(message); }

bool IpcBridgePrivate::registerPeer(bool asClient) {
  Logger::log("IpcBridge::", "registerPeer", "()");
  {
    std::lock_guard lk(stateLock);
    if (retired) return false;
  }
  PluginInstaller installer(InstallLayout::forCurrentUser());
  // A server needs the service installed; without it the call fails quietly.
  if (!asClient && !installer.isInstalled()) return false;
  if (peer.isRegistered()) return true;
  // Where no service manager starts the assistant on demand, the bridge does.
  installer.startOnDemand();

  std::string appName;
  if (asClient) {
    std::string identifier;
    TQKHelper::getAppInfo(appName, identifier);
    Logger::log("Register for ", appName, " - ", identifier);
  }
  if (peer.registerPeer(asClient, appName)) {
    Logger::log("SUCCESSFUL");
    return true;
  }
  Logger::log("FAILED");
  return false;
}

void IpcBridgePrivate::unregisterPeer() {
  Logger::log("IpcBridge::", "unregisterPeer", "()");
  peer.unregisterPeer();
}

void IpcBridgePrivate::scheduleReconnect() { BridgeRegistry::instance().scheduleReconnect(); }

// ---- Incoming messages ----

namespace {

using Entries = std::vector<BridgeRegistry::Entry>;

void frameReady(const Object& m, xpc::Connection& port, const Entries& entries) {
  // Every frame of every device passes here: nothing below allocates once the first frame of a
  // size has been seen (no log line either; refusals are logged).
  const std::string& device = m.get(Key::kDevice).asString();
  const bool wanted = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.callbacks->frameReady.empty(); });
  std::string why;
  std::unique_ptr<xpc::Surface> single;
  // One picture per connection thread, kept while the size stays.
  thread_local std::optional<VideoFrame> frame;
  bool taken = false;
  {
    // Rings are named by the assistant: one reader serves every bridge of the process. Held over
    // the copy, as a ring dropped meanwhile would take the mapping along.
    static std::mutex lock;
    static xpc::SurfaceRingReader rings;
    std::lock_guard lk(lock);
    const auto slot = rings.lookupFrame(m.get(Key::kFrame), single, &why);
    const VideoFormat format = slot.bytes ? VideoFormat(slot.pixelFormat, slot.width, slot.height) : VideoFormat();
    if (slot.bytes) why = frameFitProblem(format, slot.allocSize);
    taken = slot.bytes && why.empty();
    if (taken && wanted) {
      if (!frame || !(frame->format() == format)) frame.emplace(format);
      std::memcpy(frame->data().data(), slot.bytes, frame->data().size());
      // Written again meanwhile (this reader was late past the relay's time-out): not this frame.
      if (!slot.intact()) {
        taken = false;
        why = "the ring slot was written again while it was copied";
      }
    }
  }
  single.reset();
  thread_local Object reply;
  reply.makeReplyTo(m);
  reply.set(Key::kStatus, Object::boolean(taken));
  if (!taken) {
    port.send(reply);
    logPrivateEntry("frameReady");
    logFrameRefusal(device, why);
    return;
  }
  // Answered before the lists run, so the broadcaster is not held by our own consumers.
  port.send(reply);
  if (wanted)
    for (const auto& e : entries) e.callbacks->frameReady.call(device, *frame);
}

void listenerChange(const Object& m, bool add, const Entries& entries) {
  logPrivateEntry(add ? "listenerAdd" : "listenerRemove");
  const std::string device = m.getString(Key::kDevice);
  const std::string listener = m.getString(Key::kListener);
  for (const auto& e : entries) (add ? e.callbacks->listenerAdded : e.callbacks->listenerRemoved).call(device, listener);
  xpc::NotificationCenter::defaultCenter().post(add ? "kListenerAdd" : "listenerRemove",
                                                std::vector<std::string>{device, listener});
}

}  // namespace

void IpcBridgePrivate::dispatch(const Object& m, xpc::Connection& port) {
  using Id = AssistantMessageId;
  // The bridges as they are now, in a list kept per connection thread (its storage reused) and
  // emptied on the way out, so that no bridge outlives its owner through it.
  thread_local Entries entries;
  BridgeRegistry::instance().snapshotInto(entries);
  struct Emptied {
    Entries& list;
    ~Emptied() { list.clear(); }
  } emptied{entries};
  const std::string& device = m.get(Key::kDevice).asString();
  switch (static_cast<Id>(Message::id(m))) {
    case Id::IsAlive: {
      // The peer answers liveness itself; this only serves a query that reaches the table.
      logPrivateEntry("isAlive");
      port.send(Message::aliveReply(m));
      return;
    }
    case Id::FrameReady: frameReady(m, port, entries); return;
    case Id::DeviceCreate:
      logPrivateEntry("deviceCreate");
      for (const auto& e : entries) e.callbacks->deviceAdded.call(device);
      return;
    case Id::DeviceDestroy:
      logPrivateEntry("deviceDestroy");
      for (const auto& e : entries) e.callbacks->deviceRemoved.call(device);
      return;
    case Id::DeviceListenerAdd: listenerChange(m, true, entries); return;
    case Id::DeviceListenerRemove: listenerChange(m, false, entries); return;
    case Id::DeviceSetBroadcasting: {
      logPrivateEntry("setBroadcasting");
      const std::string broadcaster = m.getString(Key::kBroadcaster);
      for (const auto& e : entries) e.callbacks->broadcastingChanged.call(device, broadcaster);
      return;
    }
    case Id::DeviceSetMirroring: {
      logPrivateEntry("setMirror");
      const bool h = m.getBool(Key::kHMirror), v = m.getBool(Key::kVMirror);
      for (const auto& e : entries) e.callbacks->mirrorChanged.call(device, h, v);
      return;
    }
    case Id::DeviceSetScaling: {
      logPrivateEntry("setScaling");
      const auto scaling = static_cast<Scaling>(static_cast<int32_t>(m.getInt64(Key::kScaling)));
      for (const auto& e : entries) e.callbacks->scalingChanged.call(device, scaling);
      xpc::NotificationCenter::defaultCenter().post(
          "scaling", std::pair<std::string, uint64_t>(device, static_cast<uint64_t>(static_cast<int64_t>(scaling))));
      return;
    }
    case Id::DeviceSetAspectRatio: {
      logPrivateEntry("setAspectRatio");
      const auto aspect = static_cast<AspectRatio>(static_cast<int32_t>(m.getInt64(Key::kAspect)));
      for (const auto& e : entries) e.callbacks->aspectRatioChanged.call(device, aspect);
      xpc::NotificationCenter::defaultCenter().post(
          "aspectRatio", std::pair<std::string, uint64_t>(device, static_cast<uint64_t>(static_cast<int64_t>(aspect))));
      return;
    }
    case Id::DeviceSetSwapRgb: {
      logPrivateEntry("setSwapRgb");
      const bool swap = m.getBool(Key::kSwap);
      for (const auto& e : entries) e.callbacks->swapRgbChanged.call(device, swap);
      return;
    }
    default: return;  // no handler: ignored
  }
}

}  // namespace Zorvid
