// The camera engine's set-up, its virtual device and the client applications that listen to it.
#include "VirtualCamera/TQVirtualCamera.h"

#include <any>

#include "Helpers/MachineModel.h"
#include "Services/QQelvoWrapper.h"
#include "WideText.h"
#include "utils/os.h"
#include "xpc/run_loop.h"
#include "zorvid/tqk_helper.h"

namespace {

// Sets up and tears down the camera engine, forwards device and driver calls to the IPC bridge,
// and reacts when client applications start or stop listening to a camera. Listener notices come
// in through the notification center and hold the engine only weakly; the follow-up to a removal
// is handed to the main loop, which is either the caller's or one the engine runs on its own
// thread. The bridge reports service changes through a static callback, which restarts a playing
// device. gSharedLock guards the shared instance and its setup, while stateLock_ guards the
// current device and the video format.
std::mutex gSharedLock;
std::shared_ptr<TQVirtualCamera>& sharedInstance() {
  static std::shared_ptr<TQVirtualCamera> instance;
  return instance;
}
TQVirtualCamera::Setup& sharedSetup() {
  static TQVirtualCamera::Setup setup;
  return setup;
}

std::vector<std::string> narrowAll(const std::vector<std::wstring>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) out.push_back(Zorvid::utf8FromWide(s));
  return out;
}

}  // namespace

// Builds the engine on first use. The lock is held throughout creation, so two callers cannot
// build two engines, and nothing that create() runs may call back into shared() on the same
// thread.
std::shared_ptr<TQVirtualCamera> TQVirtualCamera::shared() {
  std::lock_guard lk(gSharedLock);
  auto& instance = sharedInstance();
  if (!instance) instance = create(sharedSetup());
  return instance;
}

// Takes effect when shared() next creates an engine; one that already exists keeps the setup it
// was built with.
void TQVirtualCamera::setSharedSetup(Setup setup) {
  std::lock_guard lk(gSharedLock);
  sharedSetup() = std::move(setup);
}

void TQVirtualCamera::destroy() {
  // Declared before the lock guard and so destroyed after it: if this is the last reference, the
  // engine's destructor, which joins threads, runs with gSharedLock already released. Other
  // holders keep the engine alive, and the next shared() builds a new one.
  std::shared_ptr<TQVirtualCamera> gone;
  std::lock_guard lk(gSharedLock);
  gone = std::move(sharedInstance());
}

// Construction takes two steps because init() calls addListener(), which needs weak_from_this();
// that yields a usable pointer only once a shared_ptr owns the object.
std::shared_ptr<TQVirtualCamera> TQVirtualCamera::create(Setup setup) {
  std::shared_ptr<TQVirtualCamera> engine(new TQVirtualCamera(std::move(setup)));
  engine->init();
  return engine;
}

TQVirtualCamera::TQVirtualCamera(Setup setup) : setup_(std::move(setup)) {
  api_ = setup_.api ? setup_.api : tq::ExtractionApi::library();
}

void TQVirtualCamera::init() {
  // This name is what apps() and the listener handlers compare against to leave out the engine's
  // own application.
  if (setup_.appName) {
    appName_ = *setup_.appName;
  } else {
    std::string identifier;
    TQKHelper::getAppInfo(appName_, identifier);
  }
  bgMode_ = -1;
  if (!setup_.mainLoop) {
    ownLoop_ = std::make_shared<xpc::RunLoop>();
    // The thread shares the loop: it may outlive the engine (below).
    ownLoopThread_ = std::thread([loop = ownLoop_] {
      vmo::os::NameCurThread("TQ Main Loop");
      loop->run();
    });
  }
  ipcBridge_ = std::make_unique<Zorvid::IpcBridge>();
  // Broadcaster: registers now when the service is installed, else at the device's creation.
  ipcBridge_->connectService(false);
  ipcBridge_->connectServerStateChanged(this, &TQVirtualCamera::serverStateChanged);
  redevurThread_ = std::make_unique<TQSerialThread>("Redevur Thread");
  ueFPS_ = 15;
  machineModel_ = setup_.machineModel ? *setup_.machineModel : tessivo::systemMachineModel();
  // Comes last, so that a notice arriving at once finds the bridge and the work thread already
  // built.
  addListener();
}

TQVirtualCamera::~TQVirtualCamera() {
  auto& center = xpc::NotificationCenter::defaultCenter();
  // The handlers' weak pointers can no longer be locked at this point, so a late notice does
  // nothing; removing the observers keeps dead entries from piling up in the center.
  for (auto id : observers_) center.removeObserver(id);
  ipcBridge_->disconnectServerStateChanged(this, &TQVirtualCamera::serverStateChanged);
  // The loop uses the bridge: it ends before the bridge goes. Requests not yet run are dropped
  // with the thread's queue, so nobody may go on waiting for them.
  {
    std::lock_guard lk(finishLock_);
    // Set under finishLock_, so a waiter using that lock cannot test the flag, miss the
    // notification and then sleep on.
    cancelled_ = true;
  }
  requestsDoneCv_.notify_all();
  playing_ = false;
  // Joins the work thread, letting a call in progress finish while the bridge, extractor and
  // effect still exist.
  redevurThread_.reset();
  ipcBridge_->disconnectService();
  ipcBridge_.reset();
  if (ownLoop_) {
    ownLoop_->stop();
    // The last reference can go in one of the loop's own jobs: its thread then ends by itself
    // after that job, and frees the loop.
    if (ownLoopThread_.get_id() == std::this_thread::get_id()) ownLoopThread_.detach();
    else if (ownLoopThread_.joinable()) ownLoopThread_.join();
  }
  if (extractor_) api_->extractorDestroy(extractor_);
  if (effect_) api_->effectDestroy(effect_);
}

// A loop given in the setup is used through a plain pointer and must outlive its use here. A delay
// of zero or less queues the work directly. Work may still be pending when the engine goes, so it
// should capture a weak pointer rather than the engine itself.
void TQVirtualCamera::postToMain(Callback work, double delaySeconds) {
  xpc::RunLoop* loop = setup_.mainLoop ? setup_.mainLoop : ownLoop_.get();
  if (delaySeconds > 0) loop->addTimer(delaySeconds, std::move(work));
  else loop->post(std::move(work));
}

void TQVirtualCamera::serverStateChanged(void* userData, Zorvid::IpcBridge::ServerState state) {
  auto* self = static_cast<TQVirtualCamera*>(userData);
  if (state != Zorvid::IpcBridge::Available) return;
  // Re-registered after an interruption: broadcast again under the new port name.
  self->stopDevice(false);
  if (self->playing_) {
    Zorvid::VideoFormat format;
    {
      // The format is copied in its own block because currentDevice() below takes the same lock,
      // and so that it is not held during the bridge call.
      std::lock_guard lk(self->stateLock_);
      format = self->videoFormat_;
    }
    self->ipcBridge_->deviceStart(self->currentDevice(), format);
  }
}

// ---- Virtual device ----

std::vector<Zorvid::VideoFormat> TQVirtualCamera::webcamFormats() {
  using namespace Zorvid;
  const uint32_t codes[] = {PixelFormatYUY2, PixelFormatUYVY, PixelFormatRGB32, PixelFormatRGB24, PixelFormatBGR24};
  const std::pair<int, int> sizes[] = {{640, 480}, {960, 650}, {1280, 720}};
  std::vector<VideoFormat> formats;
  // Gives 5 codes x 3 sizes = 15 formats, grouped by code: YUY2 at 640x480, 960x650 and 1280x720,
  // then UYVY, and so on, each at 30/1 frames per second.
  for (uint32_t code : codes)
    for (auto [w, h] : sizes) formats.emplace_back(code, w, h, std::vector<Fraction>{Fraction(30, 1)});
  return formats;
}

// The bridge signals failure with an empty name, turned into nullopt here. The new device does not
// become the current one; that takes setCurrentDeviceWith().
std::optional<std::string> TQVirtualCamera::createWebcam(const std::string& description) {
  const std::string device = ipcBridge_->deviceCreate(Zorvid::wideFromUtf8(description), webcamFormats());
  if (device.empty()) return std::nullopt;
  return device;
}

bool TQVirtualCamera::removeWebcam(const std::string& device) { return ipcBridge_->deviceDestroy(device); }
bool TQVirtualCamera::removeAllWebcams() { return ipcBridge_->destroyAllDevices(); }
std::vector<std::string> TQVirtualCamera::listDevices() { return ipcBridge_->listDevices(); }

std::string TQVirtualCamera::currentDevice() const {
  std::lock_guard lk(stateLock_);
  return curDevice_;
}
void TQVirtualCamera::currentDeviceInto(std::string& device) const {
  std::lock_guard lk(stateLock_);
  device = curDevice_;
}
std::string TQVirtualCamera::media() const { return currentDevice(); }

std::string TQVirtualCamera::cameraDescription(const std::string& device) {
  return Zorvid::utf8FromWide(ipcBridge_->description(device));
}

bool TQVirtualCamera::changeCameraDescription(const std::string& device, const std::string& description) {
  return ipcBridge_->changeDescription(device, Zorvid::wideFromUtf8(description));
}

bool TQVirtualCamera::addListenerForCamera(const std::string& device) { return ipcBridge_->addListener(device); }
std::string TQVirtualCamera::statusOfCamera(const std::string& device) { return ipcBridge_->broadcaster(device); }

// Only records the name that later calls use; no device is started or stopped here.
void TQVirtualCamera::setCurrentDeviceWith(const std::string& device) {
  std::lock_guard lk(stateLock_);
  curDevice_ = device;
}

std::vector<std::string> TQVirtualCamera::availableDrivers() const { return narrowAll(ipcBridge_->availableDrivers()); }
std::string TQVirtualCamera::driver() const { return Zorvid::utf8FromWide(ipcBridge_->driver()); }
std::vector<std::string> TQVirtualCamera::availableMethods() const { return narrowAll(ipcBridge_->availableRootMethods()); }
std::string TQVirtualCamera::rootMethod() const { return Zorvid::utf8FromWide(ipcBridge_->rootMethod()); }
std::vector<std::string> TQVirtualCamera::driverPaths() const { return narrowAll(ipcBridge_->driverPaths()); }
void TQVirtualCamera::addDriverPath(const std::string& folder) { ipcBridge_->setDriverPaths({Zorvid::wideFromUtf8(folder)}); }
std::string TQVirtualCamera::errorMessage() const { return Zorvid::utf8FromWide(ipcBridge_->errorMessage()); }
void TQVirtualCamera::forceDestroyDeamon() { ipcBridge_->forceDestroyDaemon(); }

// ---- Listeners ----

void TQVirtualCamera::addListener() {
  auto& center = xpc::NotificationCenter::defaultCenter();
  // A strong reference held by the observers would keep the engine alive for good, as they are
  // removed only in its destructor.
  std::weak_ptr<TQVirtualCamera> weak = weak_from_this();
  // Device path and listener of a notice; missing elements read as empty.
  auto pairOf = [](const std::any& object) {
    std::pair<std::string, std::string> p;
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // so such a notice yields two empty strings.
    if (const auto* v = std::any_cast<std::vector<std::string>>(&object)) {
      if (v->size() > 0) p.first = (*v)[0];
      if (v->size() > 1) p.second = (*v)[1];
    }
    return p;
  };
  observers_.push_back(center.addObserver("kListenerAdd", [weak, pairOf](const std::string&, const std::any& o) {
    if (auto self = weak.lock()) {
      auto [device, listener] = pairOf(o);
      self->connectListenerAdded(device, listener);
    }
  }));
  observers_.push_back(center.addObserver("listenerRemove", [weak, pairOf](const std::string&, const std::any& o) {
    if (auto self = weak.lock()) {
      auto [device, listener] = pairOf(o);
      self->connectListenerRemoved(device, listener);
    }
  }));
  // These notices are only logged: a payload of {"a", 3} on frameReady gives "frameReady - a, 3",
  // and another payload type leaves the text after the dash empty.
  for (const char* name : {"frameReady", "aspectRatio", "scaling"}) {
    observers_.push_back(center.addObserver(name, [](const std::string& n, const std::any& o) {
      std::string text;
      if (const auto* p = std::any_cast<std::pair<std::string, uint64_t>>(&o))
        text = p->first + ", " + std::to_string(p->second);
      TQ_LOG_DEBUG(n + " - " + text);
    }));
  }
}

// Strips each occurrence of the client prefix, then keeps what stands before the next underscore:
// "com.velmorainc.cmio.Zorvid.Client_Player_12" becomes "Player_12", then "Player". Without a
// further underscore the whole rest is returned, and an empty listener gives an empty name.
std::string TQVirtualCamera::listenerToAppName(const std::string& listener) {
  const std::string prefix = std::string("com.velmorainc.cmio.Zorvid.Client") + "_";
  std::string rest = listener;
  for (size_t at = rest.find(prefix); at != std::string::npos; at = rest.find(prefix)) rest.erase(at, prefix.size());
  return rest.substr(0, rest.find('_'));
}

// Looks at the current device only. An application with two listeners appears twice, since
// duplicates are kept.
std::vector<std::string> TQVirtualCamera::apps() {
  std::vector<std::string> names;
  for (const auto& listener : ipcBridge_->listeners(currentDevice())) {
    const std::string name = listenerToAppName(listener);
    if (!name.empty() && name != appName_) names.push_back(name);
  }
  return names;
}

// The notice's device is not used; the current camera's name decides. The last step also runs when
// the listener is the engine's own application, which only the metric step leaves out.
void TQVirtualCamera::connectListenerAdded(const std::string&, const std::string& listener) {
  TQ_LOG_DEBUG("New app: " + listener);
  const std::string name = listenerToAppName(listener);
  const std::string camera = curCameraName();
  if (!name.empty() && name != appName_) QQelvoWrapper::addSystemMetrictWithAppName(name, camera);
  if (!camera.empty()) createUEWith(camera);
}

void TQVirtualCamera::connectListenerRemoved(const std::string& device, const std::string& listener) {
  TQ_LOG_DEBUG("App remove: " + listener);
  const std::string name = listenerToAppName(listener);
  if (!name.empty() && name != appName_) QQelvoWrapper::removeSystemMetrictWithAppName(name);
  // Held weakly so that the pending job does not keep the engine alive through the two-second
  // delay.
  std::weak_ptr<TQVirtualCamera> weak = weak_from_this();
  // A client that switches cameras leaves and comes back: look again a little later.
  postToMain(
      [weak, device] {
        auto self = weak.lock();
        if (!self) return;
        // The listeners are read again now, not when the notice came. None left on that device:
        // device and UE are stopped. Some left but apps() empty, for example only this application
        // itself: createUEWith() runs again for the current camera. Otherwise nothing changes.
        if (self->ipcBridge_->listeners(device).empty()) {
          self->stopDevice(false);
          self->stopUE({});
        } else if (self->apps().empty()) {
          const std::string camera = self->curCameraName();
          if (!camera.empty()) self->createUEWith(camera);
        }
      },
      2.0);
}
