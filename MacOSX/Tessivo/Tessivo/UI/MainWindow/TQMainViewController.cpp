// The main window controller's engine side: the virtual device, the camera list in its order, the
// chosen camera, USB arrivals and removals, and the background handed to the engine.
#include "UI/MainWindow/TQMainViewController.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>
#include <climits>
#include <mutex>

#include "Application/AppDelegate.h"
#include "Helpers/Resources.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/QQelvoWrapper.h"
#include "Services/TQConfig.h"
#include "UI/Backgrounds/TQBackgroundModel.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/Preview/TQCameraPreview.h"
#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/PluginInstaller.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "VirtualCamera/VLCameraUtils.h"

namespace {

constexpr std::chrono::milliseconds kMainRefreshDelay{2000};
constexpr const char* kMainDevicePrefix = "/tessivo/video";

// Titles compare by Unicode scalar values after canonical composition: the UTF-8 bytes of the
// composed text sort in that order.
std::string mainCameraOrderKey(const std::string& title) {
  return QString::fromStdString(title).normalized(QString::NormalizationForm_C).toStdString();
}

bool mainTitleContains(const std::string& title, const std::string& part) {
  return title.find(part) != std::string::npos;
}

std::string mainJoinedForLog(const std::vector<std::string>& texts) {
  std::string out = "(";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + ")";
}

}  // namespace

// Lets engine and watcher threads reach the controller while it exists: a task goes to the main
// thread as a queued call bound to the controller, which Qt drops once the controller is gone.
struct TQMainViewController::Anchor {
  std::mutex mu;
  TQMainViewController* owner = nullptr;

  static void post(const std::weak_ptr<Anchor>& weak, std::function<void(TQMainViewController&)> work) {
    const auto anchor = weak.lock();
    if (!anchor) return;
    std::lock_guard lk(anchor->mu);
    if (TQMainViewController* owner = anchor->owner)
      QMetaObject::invokeMethod(owner, [owner, work = std::move(work)] { work(*owner); }, Qt::QueuedConnection);
  }
};

// The USB watcher's delegate: its events come from the watcher's thread and go on to the main one.
class TQMainViewController::Delegate : public VLUSBWatcherDelegate {
 public:
  explicit Delegate(std::weak_ptr<Anchor> anchor) : anchor_(std::move(anchor)) {}
  void haveNewCamera() override {
    Anchor::post(anchor_, [](TQMainViewController& c) { c.haveNewCamera(); });
  }
  void removedCamera(const std::string& name) override {
    Anchor::post(anchor_, [name](TQMainViewController& c) { c.removedCamera(name); });
  }

 private:
  std::weak_ptr<Anchor> anchor_;
};

TQMainViewController::TQMainViewController(Environment environment, QObject* parent)
    : VLViewController(QString(), parent), env_(std::move(environment)), anchor_(std::make_shared<Anchor>()) {
  anchor_->owner = this;
  virtualCamera_ = env_.engine ? env_.engine : TQVirtualCamera::shared();
  if (!env_.cameraNames) env_.cameraNames = [] { return VLUSBWatcher::cameras(); };
  if (!env_.matchLoopbackListeners) {
    env_.matchLoopbackListeners = [](bool starting) {
      Zorvid::PluginInstaller installer(Zorvid::InstallLayout::forCurrentUser());
      if (starting) installer.refreshInstallation();
      else installer.installLoopbackListeners();
      return installer.loopbackDevices();
    };
  }
  if (!env_.schedule) {
    env_.schedule = [this](std::chrono::milliseconds delay, Task task) {
      QTimer::singleShot(delay, this, std::move(task));
    };
  }
  if (!env_.metric) {
    env_.metric = [](const QString& eventName, const tessivo::HttpParams& params) {
      QLogService::sharedInstance().metric(eventName, params);
    };
  }
  if (!env_.quit) {
    env_.quit = [](bool confirmed) {
      if (AppDelegate* delegate = AppDelegate::shared()) {
        delegate->quit(confirmed);
      } else {
        QCoreApplication::quit();
      }
    };
  }
  if (!env_.storedBackgroundImage) {
    env_.storedBackgroundImage = []() -> std::optional<std::string> {
      const std::optional<QString> file = TQBackgroundModel::storedImageFile();
      return file ? std::optional<std::string>(file->toStdString()) : std::nullopt;
    };
  }
  // The preview hooks default to the settings panel's preview session.
  const auto panel = [this] { return qobject_cast<TQMainRightPanelView*>(rightPanelView_.data()); };
  if (!env_.setupCameraPreview) env_.setupCameraPreview = [panel] { return panel() && panel()->setupCameraPreview(); };
  if (!env_.previewRunning) {
    env_.previewRunning = [panel]() -> std::optional<bool> {
      TQPreviewSession* session = panel() ? panel()->cameraSession() : nullptr;
      if (!session) return std::nullopt;
      return session->isRunning();
    };
  }
  if (!env_.startPreview) {
    env_.startPreview = [panel] {
      if (TQPreviewSession* session = panel() ? panel()->cameraSession() : nullptr) session->startRunning();
    };
  }
  if (!env_.stopPreview) {
    env_.stopPreview = [panel] {
      if (TQPreviewSession* session = panel() ? panel()->cameraSession() : nullptr) session->stopRunning();
    };
  }
  if (!env_.videoDevicesRefused) env_.videoDevicesRefused = [] { return VLCameraUtils::videoDevicesRefused(); };
  if (!env_.chooseAutomaticFrameRate) {
    env_.chooseAutomaticFrameRate = [panel] {
      if (TQMainRightPanelView* p = panel()) p->qualitySwitchAction(p->automaticButton);
    };
  }
}

TQMainViewController::~TQMainViewController() {
  // No thread reaches the controller from here on: the watcher's thread ends with the watcher,
  // and the engine's callbacks find the anchor empty.
  usbWatcher_.reset();
  {
    std::lock_guard lk(anchor_->mu);
    anchor_->owner = nullptr;
  }
  if (notices_) notices_->disconnectService();
}

void TQMainViewController::postToMain(Task task) {
  Anchor::post(anchor_, [task = std::move(task)](TQMainViewController&) { task(); });
}

void TQMainViewController::viewDidLoad() {
  VLViewController::viewDidLoad();
  // Both frame-rate settings are reset at every load, the benchmark's verdict included.
  TQConfig::sharedOnLocal().storeInt(20, TQConfig::Key::fpsLevel);
  buildPanels();
  startCameraEngine();
  usbDelegate_ = std::make_shared<Delegate>(anchor_);
  usbWatcher_ = std::make_unique<VLUSBWatcher>(usbDelegate_, nullptr, env_.usbMonitors);
  // The service manager is asked off the main thread: on the watcher's, at its start and when a
  // loopback module is loaded or unloaded.
  usbWatcher_->setVideoDevicesHandler([weak = std::weak_ptr<Anchor>(anchor_), match = env_.matchLoopbackListeners](bool starting) {
    const std::vector<std::string> devices = match(starting);
    Anchor::post(weak, [devices, starting](TQMainViewController& c) { c.loopbackDevicesFound(devices, starting); });
  });
  TQConfig::storeBenchmarkFps(20);
  if (env_.chooseAutomaticFrameRate) env_.chooseAutomaticFrameRate();
  checkCameraAccess();
}

void TQMainViewController::startCameraEngine() {
  loadVirtualCamera();
  // This process's own listener peer: listener notices of the device reach the engine through it.
  if (!notices_) {
    notices_ = std::make_unique<Zorvid::IpcBridge>();
    if (!notices_->connectService(true)) TQ_LOG_DEBUG("Cannot register for the virtual camera's notices");
  }
  if (!(env_.setupCameraPreview && env_.setupCameraPreview())) return;
  virtualCamera_->setShowBackground(TQConfig::sharedOnLocal().storedBool(TQConfig::Key::showBackground).value_or(false));
  applyBackground(std::nullopt);
  startPreviewIfNeeded();
}

std::optional<std::string> TQMainViewController::chooseDevice(const std::vector<std::string>& devices) {
  // Numbers compare as digit strings (no overflow): fewer significant digits is smaller.
  struct Numbered {
    std::string digits;
    std::string path;
  };
  std::vector<Numbered> numbered;
  const std::string prefix = kMainDevicePrefix;
  for (const auto& path : devices) {
    if (path.empty()) continue;
    const std::string rest = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      TQ_LOG_DEBUG("Skipped a device path without a number: " + path);
      continue;
    }
    const auto first = rest.find_first_not_of('0');
    numbered.push_back({first == std::string::npos ? std::string() : rest.substr(first), path});
  }
  if (numbered.empty()) return std::nullopt;
  std::stable_sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
    return a.digits < b.digits;
  });
  return numbered.back().path;
}

void TQMainViewController::loadVirtualCamera() {
  std::weak_ptr<Anchor> weak = anchor_;
  virtualCamera_->setOpenCameraFailCallback(
      [weak] { Anchor::post(weak, [](TQMainViewController& c) { c.showCameraSetupRetryAlert(); }); });
  const std::vector<std::string> devices = virtualCamera_->listDevices();
  TQ_LOG_DEBUG("Found " + mainJoinedForLog(devices));
  virtualCamera_->addDriverPath(env_.driverPath ? *env_.driverPath : tessivo::resourceDir().toStdString());
  // A list without any numbered path is treated as no list: this window makes its own device.
  if (const auto chosen = chooseDevice(devices)) {
    currentDevice_ = *chosen;
  } else {
    currentDevice_ = virtualCamera_->createWebcam("Tessivo").value_or(std::string());
    if (currentDevice_.empty()) TQ_LOG_DEBUG("Cannot create the virtual camera: " + virtualCamera_->errorMessage());
  }
  virtualCamera_->setCurrentDeviceWith(currentDevice_);
}

void TQMainViewController::checkCameraAccess() {
  // Cameras need no permission here: the granted steps run at once, once per window.
  if (usbWatcher_ == nullptr) return;
  refreshCameras();
  usbWatcher_->listenForUSBEvents();
}

void TQMainViewController::sortCameras(CameraList& list) {
  // The rule orders no set consistently (a depth camera goes before every entry), so the
  // insertion procedure itself is the order. Keys are made once per entry.
  struct Entry {
    Camera camera;
    bool depth;
    bool builtIn;
    std::string key;
  };
  std::vector<Entry> entries;
  entries.reserve(list.size());
  for (auto& camera : list) {
    const std::string& title = camera->title();
    entries.push_back({std::move(camera), VLCameraUtils::isDepthCamera(title), mainTitleContains(title, "Built-in"),
                       mainCameraOrderKey(title)});
  }
  const auto before = [](const Entry& x, const Entry& y) {
    if (x.depth) return true;
    if (x.builtIn) return false;
    if (x.camera->title() == y.camera->title()) return false;
    return y.key < x.key;
  };
  for (std::size_t i = 1; i < entries.size(); ++i)
    for (std::size_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
  list.clear();
  for (auto& e : entries) list.push_back(std::move(e.camera));
}

void TQMainViewController::refreshCameras() {
  std::vector<std::string> names = env_.cameraNames();
  CameraList list = cameras_.value();
  for (const auto& entry : list) {
    const auto it = std::find(names.begin(), names.end(), entry->title());
    if (it != names.end()) names.erase(it);
  }
  for (const auto& name : VLCameraUtils::filter(names))
    list.push_back(std::make_shared<VLMediaDeviceModel>(name, false, std::nullopt));
  sortCameras(list);
  // Observers see the list before and after the automatic choice.
  cameras_.accept(list);
  selectDefaultCamera();
  cameras_.accept(list);
  updateNoCameraNotice();
}

QString TQMainViewController::noCameraNoticeText(bool devicesRefused) {
  return tessivo::localized(devicesRefused ? QStringLiteral("no_camera_access") : QStringLiteral("no_camera_found"));
}

void TQMainViewController::updateNoCameraNotice() {
  QString notice;
  if (cameras_.value().empty()) notice = noCameraNoticeText(env_.videoDevicesRefused());
  if (notice != noCameraNotice_.value()) {
    TQ_LOG_DEBUG(notice.isEmpty() ? std::string("Cameras listed") : "No camera listed: " + notice.toStdString());
    noCameraNotice_.accept(notice);
  }
  if (auto* panel = qobject_cast<TQMainRightPanelView*>(rightPanelView_.data()); panel && panel->previewView)
    panel->previewView->setNotice(notice);
}

void TQMainViewController::selectDefaultCamera() {
  if (selectedCamera_) return;
  const CameraList list = cameras_.value();
  // Another kind stored under the key reads as none.
  if (const auto stored = TQConfig::sharedOnLocal().stored(TQConfig::Key::selectedCamera)) {
    const std::string title = stored->toStdString();
    const auto it = std::find_if(list.begin(), list.end(), [&](const Camera& c) { return c->title() == title; });
    if (it != list.end()) {
      setSelectedCamera(*it);
      return;
    }
  }
  if (list.empty()) {
    setSelectedCamera(nullptr);
    return;
  }
  const auto depth =
      std::find_if(list.begin(), list.end(), [](const Camera& c) { return VLCameraUtils::isDepthCamera(c->title()); });
  setSelectedCamera(depth != list.end() ? *depth : list.front());
}

void TQMainViewController::schedule(std::chrono::milliseconds delay, Task task) {
  env_.schedule(delay, std::move(task));
}

void TQMainViewController::setSelectedCamera(Camera camera) {
  const Camera previous = std::exchange(selectedCamera_, camera);
  if (previous) previous->selected().set(false);
  if (!camera) return;
  const std::string& title = camera->title();
  camera->selected().set(true);
  tessivo::HttpParams params;
  params.set(QStringLiteral("camera"), QString::fromStdString(title));
  env_.metric(QStringLiteral("Tessivo Camera Selection"), params);
  TQ_LOG_DEBUG("Camera selected: " + title);
  TQConfig::sharedOnLocal().store(QString::fromStdString(title), TQConfig::Key::selectedCamera);
  virtualCamera_->startUEWith(title, VLCameraUtils::isDepthCamera(title));
}

void TQMainViewController::loopbackDevicesFound(const std::vector<std::string>& devices, bool starting) {
  const bool missing = devices.empty();
  if (starting || missing != loopbackMissing_.value()) {
    if (missing) {
      QQelvoWrapper::logWarning(std::string("No v4l2loopback device labelled \"") + Zorvid::PluginInstaller::kLoopbackLabel +
                                    "\": other programs cannot see the camera. Load one with: " +
                                    Zorvid::PluginInstaller::kLoadLoopbackCommand,
                                __FILE__, __func__, __LINE__);
    } else {
      QQelvoWrapper::logInfo("Other programs see the camera on /dev/" + devices.front(), __FILE__, __func__, __LINE__);
    }
  }
  loopbackMissing_.accept(missing);
}

void TQMainViewController::haveNewCamera() {
  env_.schedule(kMainRefreshDelay, [this] { refreshCameras(); });
}

std::string TQMainViewController::cameraNameForUSBName(const std::string& usbName) {
  if (usbName == "PrimeSense Device") return "PrimeSense Carmine";
  if (usbName == "Intel RealSense D415") return "Intel RealSense 415";
  if (mainTitleContains(usbName, "Intel(R) RealSense(TM) Depth Camera 415")) return "Intel RealSense 415";
  return usbName;
}

void TQMainViewController::removedCamera(const std::string& name) {
  // An empty name is part of every title: it would stop the camera and empty the list.
  if (name.empty()) {
    TQ_LOG_DEBUG("Removed USB device without a name: ignored");
    return;
  }
  const std::string cameraName = cameraNameForUSBName(name);
  if (selectedCamera_ && mainTitleContains(selectedCamera_->title(), cameraName)) {
    TQ_LOG_DEBUG("Active camera was disconnected - stop UE");
    std::weak_ptr<Anchor> weak = anchor_;
    // Runs on the engine's thread, also when the engine was not extracting.
    virtualCamera_->stopUEForUnpluggedCamera([weak, cameraName] {
      QQelvoWrapper::logInfo("Stoped UE", __FILE__, __func__, __LINE__);
      Anchor::post(weak, [cameraName](TQMainViewController& c) { c.dropCameras(cameraName); });
    });
    setSelectedCamera(nullptr);
    return;
  }
  dropCameras(cameraName);
}

void TQMainViewController::dropCameras(const std::string& cameraName) {
  CameraList list = cameras_.value();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Camera& c) { return mainTitleContains(c->title(), cameraName); }),
             list.end());
  sortCameras(list);
  cameras_.accept(list);
  updateNoCameraNotice();
  env_.schedule(kMainRefreshDelay, [this] { refreshCameras(); });
}

void TQMainViewController::applyBackground(const std::optional<std::string>& backgroundImage) {
  const TQConfig& local = TQConfig::sharedOnLocal();
  const double blur = local.storedDouble(TQConfig::Key::blurLevel).value_or(10);
  std::optional<std::string> background = backgroundImage;
  if (!backgroundImage) {
    background = env_.storedBackgroundImage ? env_.storedBackgroundImage() : std::nullopt;
    virtualCamera_->setBlurEffectWith(blur);
  }
  virtualCamera_->setBackgroundWithPath(background.value_or(std::string()));
  // A stored mode beyond 32 bits is no mode the engine knows: clamped, it builds the blur.
  const qint64 mode = local.storedInt(TQConfig::Key::backgroundMode).value_or(0);
  virtualCamera_->setBackgroundMode(static_cast<int32_t>(std::clamp<qint64>(mode, INT32_MIN, INT32_MAX)));
}
