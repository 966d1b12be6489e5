// The bridge's requests to the assistant, its devices, broadcasting and frame hand-over.
#include "VirtualCamera/IpcBridge.h"

#include <algorithm>

#include "AssistantMessages.h"
#include "VirtualCamera/BridgeRegistry.h"
#include "VirtualCamera/IpcBridgePrivate.h"
#include "VirtualCamera/PluginInstaller.h"
#include "VirtualCamera/WireFormats.h"
#include "zorvid/logger.h"

namespace Zorvid {

using xpc::Object;

namespace {

// Turns each public call of the bridge into a message to the assistant and reads the result from
// the dictionary that comes back. Queries fall back to an empty, false or zero value when the
// reply is not a dictionary. The connection, last error, started devices and frame rings live in a
// shared private object, with locks around the fields touched here. Creating a device registers
// the peer; starting it records it as started, and frames are accepted only for a started device
// on a connected bridge.
void logEntry(const char* name) { Logger::log("IpcBridge::", name, "()"); }

// Shared by the queries that need nothing but a message id and a device name. The caller must test
// the returned object with isDictionary() before reading keys from it.
Object deviceQuery(IpcBridgePrivate& d, AssistantMessageId id, const std::string& device) {
  return d.request(Message::deviceRequest(id, device));
}

}  // namespace

IpcBridge::IpcBridge()
    : callbacks_(std::make_shared<IpcBridgeCallbacks>()), d(std::make_shared<IpcBridgePrivate>(this)) {
  logEntry("IpcBridge");
  // The registry receives shared pointers to both objects, so an entry copied from it keeps them
  // alive independently of this bridge.
  BridgeRegistry::instance().add({d, callbacks_});
}

IpcBridge::~IpcBridge() {
  // The entry leaves the registry last, after the private object is retired and its peer
  // unregistered. Removing the last bridge can wait for the reconnect worker to finish.
  d->retire();
  d->unregisterPeer();
  BridgeRegistry::instance().remove(d.get());
}

// Generates a connect and disconnect pair for one callback list. Disconnecting takes the same user
// data and function that were given when connecting. The lists belong to `callbacks_`, which the
// registry's entry shares.
#define ZV_CALLBACK_LIST(Name, list, Func)                                                             \
  void IpcBridge::connect##Name(void* userData, Func func) { callbacks_->list.connect(userData, func); } \
  void IpcBridge::disconnect##Name(void* userData, Func func) { callbacks_->list.disconnect(userData, func); }

ZV_CALLBACK_LIST(ServerStateChanged, serverStateChanged, ServerStateChangedFunc)
ZV_CALLBACK_LIST(FrameReady, frameReady, FrameReadyFunc)
ZV_CALLBACK_LIST(DeviceAdded, deviceAdded, DeviceFunc)
ZV_CALLBACK_LIST(DeviceRemoved, deviceRemoved, DeviceFunc)
ZV_CALLBACK_LIST(ListenerAdded, listenerAdded, ListenerFunc)
ZV_CALLBACK_LIST(ListenerRemoved, listenerRemoved, ListenerFunc)
ZV_CALLBACK_LIST(BroadcastingChanged, broadcastingChanged, BroadcastingFunc)
ZV_CALLBACK_LIST(MirrorChanged, mirrorChanged, MirrorFunc)
ZV_CALLBACK_LIST(ScalingChanged, scalingChanged, ScalingFunc)
ZV_CALLBACK_LIST(AspectRatioChanged, aspectRatioChanged, AspectRatioFunc)
ZV_CALLBACK_LIST(SwapRgbChanged, swapRgbChanged, SwapRgbFunc)
#undef ZV_CALLBACK_LIST

std::wstring IpcBridge::errorMessage() const {
  // The text is copied while the lock is held, so the caller gets its own string.
  std::lock_guard lk(d->stateLock);
  return d->lastError;
}

std::vector<std::wstring> IpcBridge::availableDrivers() const { return {L"TessivoKit"}; }
std::wstring IpcBridge::driver() const { return L"TessivoKit"; }
std::vector<std::wstring> IpcBridge::availableRootMethods() const { return {L"osascript"}; }
std::wstring IpcBridge::rootMethod() const { return L"osascript"; }
std::vector<std::wstring> IpcBridge::driverPaths() const { return BridgeRegistry::instance().driverPaths(); }
void IpcBridge::setDriverPaths(const std::vector<std::wstring>& paths) { BridgeRegistry::instance().setDriverPaths(paths); }

bool IpcBridge::connectService(bool asClient) {
  {
    // The role is stored before the registration starts, and the lock is released first so that it
    // is not held across registerPeer().
    std::lock_guard lk(d->stateLock);
    d->isClient = asClient;
  }
  return d->registerPeer(asClient);
}

void IpcBridge::disconnectService() {
  d->unregisterPeer();
  std::lock_guard lk(d->stateLock);
  d->isClient = false;
}

std::string IpcBridge::portName() const { return d->peer.portName(); }

std::vector<std::string> IpcBridge::listDevices() {
  logEntry("listDevices");
  Object r = d->request(Message::devices());
  // An empty list can mean that there are no devices or that no usable reply came.
  return r.isDictionary() ? Message::stringsFromArray(r.get(Key::kDevices)) : std::vector<std::string>();
}

std::wstring IpcBridge::description(const std::string& device) {
  logEntry("description");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceDescription, device);
  return r.isDictionary() ? Message::descriptionFromData(r.getData(Key::kDescription)) : std::wstring();
}

std::vector<VideoFormat> IpcBridge::formats(const std::string& device) {
  logEntry("formats");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceFormats, device);
  if (!r.isDictionary()) return {};
  return formatsFromWire(Message::formatsFromArray(r.get(Key::kFormats)));
}

std::string IpcBridge::broadcaster(const std::string& device) {
  logEntry("broadcaster");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceBroadcasting, device);
  if (!r.isDictionary()) return std::string();
  const std::string result = r.getString(Key::kBroadcaster);
  Logger::log("Device: ", device);
  Logger::log("Broadcaster: ", result);
  return result;
}

bool IpcBridge::isHorizontalMirrored(const std::string& device) {
  logEntry("isHorizontalMirrored");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceMirroring, device);
  return r.isDictionary() && r.getBool(Key::kHMirror);
}

bool IpcBridge::isVerticalMirrored(const std::string& device) {
  logEntry("isVerticalMirrored");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceMirroring, device);
  return r.isDictionary() && r.getBool(Key::kVMirror);
}

Scaling IpcBridge::scalingMode(const std::string& device) {
  logEntry("scalingMode");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceScaling, device);
  // The number arrives as a 64-bit integer and is narrowed to 32 bits before it becomes the enum.
  // Without a dictionary the result is the enum's value 0.
  return r.isDictionary() ? static_cast<Scaling>(static_cast<int32_t>(r.getInt64(Key::kScaling))) : Scaling(0);
}

AspectRatio IpcBridge::aspectRatioMode(const std::string& device) {
  logEntry("aspectRatioMode");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceAspectRatio, device);
  return r.isDictionary() ? static_cast<AspectRatio>(static_cast<int32_t>(r.getInt64(Key::kAspect))) : AspectRatio(0);
}

bool IpcBridge::swapRgb(const std::string& device) {
  logEntry("swapRgb");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceSwapRgb, device);
  return r.isDictionary() && r.getBool(Key::kSwap);
}

std::vector<std::string> IpcBridge::listeners(const std::string& device) {
  logEntry("listeners");
  Object r = deviceQuery(*d, AssistantMessageId::DeviceListeners, device);
  if (!r.isDictionary()) return {};
  auto result = Message::stringsFromArray(r.get(Key::kListeners));
  Logger::log("Device: ", device);
  Logger::log("Listeners: ", result.size());
  return result;
}

bool IpcBridge::addListener(const std::string& device) {
  logEntry("addListener");
  if (!d->connected()) return false;
  // The listener is this bridge itself, named by its port, so a connection is required first.
  return Message::replyStatus(d->request(Message::listenerChange(true, device, d->peer.portName())));
}

bool IpcBridge::removeListener(const std::string& device) {
  logEntry("removeListener");
  // Removal counts as done when there is no connection, and below also when the reply is not a
  // dictionary. Adding a listener returns false without a connection.
  if (!d->connected()) return true;
  Object r = d->request(Message::listenerChange(false, device, d->peer.portName()));
  return r.isDictionary() ? r.getBool(Key::kStatus) : true;
}

void IpcBridge::setMirroring(const std::string& device, bool horizontal, bool vertical) {
  logEntry("setMirroring");
  // The reply is dropped here and in the three setters below, so the caller does not learn whether
  // the change was accepted.
  d->request(Message::setMirroring(device, horizontal, vertical));
}

void IpcBridge::setScaling(const std::string& device, Scaling scaling) {
  logEntry("setScaling");
  d->request(Message::setScaling(device, scaling));
}

void IpcBridge::setAspectRatio(const std::string& device, AspectRatio aspect) {
  logEntry("setAspectRatio");
  d->request(Message::setAspectRatio(device, aspect));
}

void IpcBridge::setSwapRgb(const std::string& device, bool swap) {
  logEntry("setSwapRgb");
  d->request(Message::setSwapRgb(device, swap));
}

std::string IpcBridge::deviceCreate(const std::wstring& description, const std::vector<VideoFormat>& formats) {
  logEntry("deviceCreate");
  if (!checkDaemon()) return std::string();
  // The result is ignored because connected() is tested right after. Registration must come before
  // the request, which carries the peer's port name.
  d->registerPeer(false);
  if (!d->connected()) {
    d->setError(L"Can't register peer");
    return std::string();
  }
  Object r = d->request(Message::deviceCreate(d->peer.portName(), description, formatsToWire(formats)));
  if (!r.isDictionary()) {
    d->setError(L"Can't set virtual camera formats");
    return std::string();
  }
  // An empty string is the failure value throughout this method; the earlier exits return it too.
  return r.getString(Key::kDevice);
}

bool IpcBridge::deviceDestroy(const std::string& device) {
  logEntry("deviceDestroy");
  if (!d->connected()) return false;
  // Sent one way, so the returned true means that the message was handed over, not that the
  // assistant confirmed the removal.
  d->peer.sendOneWay(Message::deviceRequest(AssistantMessageId::DeviceDestroy, device));
  bool uninstall;
  {
    // The flag is copied under the lock, and the listing and uninstalling then run without holding
    // it.
    std::lock_guard lk(d->stateLock);
    uninstall = d->uninstallOnLastDevice;
  }
  // The devices are listed only when the flag is set, so changeDescription() can replace a sole
  // device without removing the plug-in.
  if (uninstall && listDevices().empty()) uninstallPlugin();
  return true;
}

bool IpcBridge::changeDescription(const std::string& device, const std::wstring& description) {
  logEntry("changeDescription");
  // The formats must be read before the device is destroyed, as they are needed to create its
  // replacement. A device that reports none is left untouched.
  const auto current = formats(device);
  if (current.empty()) return false;
  {
    std::lock_guard lk(d->stateLock);
    d->uninstallOnLastDevice = false;
  }
  deviceDestroy(device);
  {
    std::lock_guard lk(d->stateLock);
    d->uninstallOnLastDevice = true;
  }
  // The replacement's id is reduced to success or failure, so a caller that needs it must list the
  // devices again. An empty description becomes "TessivoKit".
  return !deviceCreate(description.empty() ? L"TessivoKit" : description, current).empty();
}

bool IpcBridge::destroyAllDevices() {
  logEntry("destroyAllDevices");
  // The loop walks a list fetched once, while deviceDestroy() may fetch a fresh one after each
  // removal. With two devices and the uninstall flag set, the plug-in goes as soon as such a fresh
  // list comes back empty.
  for (const auto& device : listDevices()) deviceDestroy(device);
  // The assistant keeps its devices in its own camera store, which it updates as they go; there
  // is no separate defaults domain to clear on this platform.
  return true;
}

bool IpcBridge::deviceStart(const std::string& device, const VideoFormat&) {
  logEntry("deviceStart");
  // Starting a device that this bridge has already started returns false and sends nothing.
  if (!d->connected() || d->isStarted(device)) return false;
  Object r = d->request(Message::setBroadcasting(device, d->peer.portName()));
  if (!r.isDictionary()) return false;
  {
    std::lock_guard lk(d->stateLock);
    // The lock was not held during the request, so another thread may have added the device since
    // isStarted(). Searching again keeps the name from being listed twice.
    if (std::find(d->startedDevices.begin(), d->startedDevices.end(), device) == d->startedDevices.end())
      d->startedDevices.push_back(device);
  }
  return r.getBool(Key::kStatus);
}

void IpcBridge::deviceStop(const std::string& device) {
  logEntry("deviceStop");
  if (!d->connected() || !d->isStarted(device)) return;
  // An empty broadcaster name takes the place of the port name that deviceStart() sent.
  d->request(Message::setBroadcasting(device, std::string()));
  std::lock_guard lk(d->stateLock);
  auto it = std::find(d->startedDevices.begin(), d->startedDevices.end(), device);
  if (it != d->startedDevices.end()) d->startedDevices.erase(it);
}

bool IpcBridge::write(const std::string& device, const VideoFrame& frame) {
  if (!d->connected() || !d->isStarted(device)) return false;
  std::shared_ptr<FrameRingWriter> ring;
  {
    std::lock_guard lk(d->ringsLock);
    // The first frame for a device creates its ring, and later frames reuse it. The shared pointer
    // is copied so that the write below runs without `ringsLock` and the ring stays alive
    // meanwhile.
    auto& slot = d->rings[device];
    if (!slot) slot = std::make_shared<FrameRingWriter>();
    ring = slot;
  }
  const VideoFormat& f = frame.format();
  // The ring gets a function through which it can send its own requests over this bridge's peer.
  // Its optional result is reduced to whether a value came back.
  return ring->write(device, f.fourcc(), f.width(), f.height(), frame.data().data(), frame.data().size(),
                     [this](const Object& m, Object& reply) { d->peer.request(m, reply); })
      .has_value();
}

bool IpcBridge::checkDaemon() {
  PluginInstaller installer(InstallLayout::forCurrentUser());
  std::wstring error;
  const bool ok = installer.checkDaemon(driverPaths(), error);
  // An earlier error stays in place when the installer gives no message, so the returned flag, not
  // the text, tells whether the check passed.
  if (!error.empty()) d->setError(error);
  return ok;
}

// A new installer is made for each call from the current user's layout, and the search folders are
// read from the registry at that moment.
void IpcBridge::uninstallPlugin() { PluginInstaller(InstallLayout::forCurrentUser()).uninstallPlugin(driverPaths()); }

void IpcBridge::forceDestroyDaemon() { PluginInstaller(InstallLayout::forCurrentUser()).unloadDaemon(); }

}  // namespace Zorvid
