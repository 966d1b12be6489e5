// The application's camera engine: the virtual device, the chosen camera's extractor, the current
// background effect and the capture-extract-publish loop on the "Redevur Thread".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VirtualCamera/ExtractionApi.h"
#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/TQSerialThread.h"
#include "xpc/notification_center.h"
#include "zorvid/fraction.h"
#include "zorvid/video_format.h"
#include "zorvid/video_frame.h"

namespace xpc {
class RunLoop;
}

class TQVirtualCamera : public std::enable_shared_from_this<TQVirtualCamera> {
public:
  using Callback = std::function<void()>;
  using FailureCallback = std::function<void(const std::string& why)>;

  struct Setup {
    std::shared_ptr<tq::ExtractionApi> api;   // null: the extraction library
    xpc::RunLoop* mainLoop = nullptr;          // the interface's thread; null: a thread of its own
    std::optional<std::string> machineModel;  // null: the machine's own
    std::optional<std::string> appName;       // null: the program's name
  };

  // The one engine of the process, made on first use with the set-up given before.
  static std::shared_ptr<TQVirtualCamera> shared();
  static void setSharedSetup(Setup setup);
  static void destroy();

  // A new engine (the shared one is made this way). Registers as broadcaster when installed.
  static std::shared_ptr<TQVirtualCamera> create(Setup setup);
  ~TQVirtualCamera();
  TQVirtualCamera(const TQVirtualCamera&) = delete;
  TQVirtualCamera& operator=(const TQVirtualCamera&) = delete;

  // ---- Virtual device ----
  // The fifteen formats of the device the application creates.
  static std::vector<Zorvid::VideoFormat> webcamFormats();
  std::optional<std::string> createWebcam(const std::string& description);
  bool removeWebcam(const std::string& device);
  bool removeAllWebcams();
  std::vector<std::string> listDevices();
  std::vector<std::string> medias() { return listDevices(); }
  std::string media() const;
  std::vector<std::string> streams() const { return {}; }
  int maxCameras() const { return 64; }
  static int defaultStream(const std::string& mediaType) { return mediaType == "video/x-raw" ? 0 : -1; }
  std::string cameraDescription(const std::string& device);
  bool changeCameraDescription(const std::string& device, const std::string& description);
  bool addListenerForCamera(const std::string& device);
  std::string statusOfCamera(const std::string& device);
  void setCurrentDeviceWith(const std::string& device);
  std::vector<std::string> availableDrivers() const;
  std::string driver() const;
  std::vector<std::string> availableMethods() const;
  std::string rootMethod() const;
  std::vector<std::string> driverPaths() const;
  // Replaces the plug-in search folders with this one.
  void addDriverPath(const std::string& folder);
  std::string errorMessage() const;
  void forceDestroyDeamon();

  // ---- Listeners and client applications ----
  static std::string listenerToAppName(const std::string& listener);
  // Names of the other applications listening to the current device, in listener order.
  std::vector<std::string> apps();
  void connectListenerAdded(const std::string& device, const std::string& listener);
  void connectListenerRemoved(const std::string& device, const std::string& listener);

  // ---- Extraction ----
  // The extractor option text for a camera; quotes and control characters of the name dropped.
  static std::string optionString(const std::string& cameraName, uint64_t fps, bool is3D, int width, int height);
  // The option text that replays a recording file in place of a camera.
  static std::string recordingOptionString(const std::string& path, uint64_t fps);
  // False for a path the option text cannot carry as one word (a double quote or a control character).
  static bool recordingPathFits(const std::string& path);
  // Non-empty: the chosen camera is played from this recording (the camera name stays the one
  // shown and reported). Takes effect at the next open. A path the option text cannot carry as
  // one word (a double quote or a control character) is refused and changes nothing.
  bool setRecordingPath(const std::string& path);
  std::string recordingPath() const;
  // The size the extractor is asked for on this machine.
  std::pair<int, int> chooseSize(const std::string& cameraName) const;

  void startUEWith(const std::string& cameraName, bool is3D);
  void createUEWith(const std::string& cameraName);
  void retryOpenCamera();
  void resume();
  void pause(Callback finishWork);
  void _stop(Callback finishWork);
  // Destroys the extractor, withdraws broadcasting and calls the completion once, also when no
  // loop runs.
  void stopUE(Callback completion);
  // The chosen camera was unplugged: stops as stopUE does and forgets the camera, so that a
  // listener arriving later opens nothing and the camera plugged back in opens again.
  void stopUEForUnpluggedCamera(Callback completion);
  void stopDevice(bool force);
  bool isPlaying() const { return playing_; }
  void setOpenCameraFailCallback(Callback callback);
  // Called on the interface's thread when the loop ends because every frame failed for the
  // library's bound; `why` is the library's reason. The extractor stays until the next open or stop.
  void setFramesFailCallback(FailureCallback callback);

  // ---- Effects and settings ----
  void setBackgroundMode(int32_t mode);
  void setBlurEffectWith(double level);
  void setBackgroundWithPath(const std::string& path);
  void updateEffect();
  // Installs a new current effect; the old one is destroyed once the loop cannot use it.
  void updateEffect(VmoEffect* effect);
  void setShowBackground(bool show);
  void setFps(uint64_t fps);

  // ---- State ----
  int32_t bgMode() const { return bgMode_; }
  uint64_t ueFPS() const { return ueFPS_; }
  bool is3DCamera() const { return is3DCamera_; }
  std::string curCameraName() const;
  const std::string& appName() const { return appName_; }
  const std::string& machineModel() const { return machineModel_; }
  Zorvid::IpcBridge& ipcBridge() { return *ipcBridge_; }
  // Blocks until the open, pause and stop requests made before have run on the "Redevur Thread";
  // a loop one of them started is not waited for. Returns at once on that thread.
  void waitForPostedWork();

private:
  explicit TQVirtualCamera(Setup setup);
  void init();
  void addListener();
  static void serverStateChanged(void* userData, Zorvid::IpcBridge::ServerState state);

  void openStep(const std::string& cameraName, int width, int height, bool newCamera);
  void createExtractorWidth(const std::string& cameraName, int width, int height, bool newCamera);
  void destroyExtractor();
  // Sets the running flag and posts the loop, unless a pause or stop is waiting.
  bool startLoop();
  void redevurLoop();
  void loopFrames();
  void runFinishWork();
  void reportFramesFailed(const std::string& why);
  void reinitBuffersWidth(int width, int height);
  void postToMain(Callback work, double delaySeconds = 0);
  std::string currentDevice() const;
  void currentDeviceInto(std::string& device) const;

  Setup setup_;
  std::shared_ptr<tq::ExtractionApi> api_;

  std::atomic<bool> showBackground_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> is3DCamera_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int32_t> bgMode_{-1};
  std::atomic<uint64_t> ueFPS_{15};
  int32_t width_ = 0, height_ = 0;

  std::unique_ptr<Zorvid::IpcBridge> ipcBridge_;
  Zorvid::VideoFormat videoFormat_;
  Zorvid::VideoFrame videoFrame_;
  Zorvid::Fraction videoFps_;

  // Written on the "Redevur Thread" only, under extractorLock_ so setFps reads it safely.
  VmoExtractor* extractor_ = nullptr;
  mutable std::mutex extractorLock_;

  // Strings and settings set from the interface's thread and read by the loop.
  mutable std::mutex stateLock_;
  Callback openCameraFailCallback_;
  FailureCallback framesFailCallback_;
  std::string curDevice_;
  std::string curCameraName_;
  std::string backgroundPath_;
  std::string recordingPath_;
  double blurLevel_ = 0;

  std::string appName_;
  std::string machineModel_;

  // The engine lock: held by the loop for one frame and by updateEffect: for the swap.
  std::mutex lock_;
  VmoEffect* effect_ = nullptr;

  // Finish work waits here for the end of the loop, or runs at once when none runs.
  std::mutex finishLock_;
  std::vector<Callback> finishWork_;
  int loopsPending_ = 0;
  // Requests queued and run so far, so a caller can wait for its own without queueing behind a loop.
  uint64_t requestsMade_ = 0;
  uint64_t requestsDone_ = 0;
  std::condition_variable requestsDoneCv_;

  // Composition buffer: aliases videoFrame_'s bytes when its rows carry no padding.
  tq::ImageRecord imageBuf_;
  std::vector<uint8_t> composeBuffer_;

  std::vector<xpc::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<xpc::RunLoop> ownLoop_;
  std::thread ownLoopThread_;
  std::unique_ptr<TQSerialThread> redevurThread_;
};
