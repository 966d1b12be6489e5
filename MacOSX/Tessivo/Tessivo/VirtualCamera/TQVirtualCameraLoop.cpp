// The camera engine's working half: opening the extractor, the redevur loop, pause and stop, and
// the background effect built from the user's settings.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Services/QQelvoWrapper.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gCameraLoopLog("TQVirtualCamera");

// Machines whose built-in camera is opened at 640x480.
constexpr const char* kSmallCameraModels[] = {"MacBook8,1", "MacBook9,1", "MacBook10,1"};

// A frame-less answer that came back at once (a disconnected camera) is asked again after this,
// short enough that a cleared running flag is still seen promptly.
constexpr auto kEmptyRetry = std::chrono::milliseconds(10);

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string TQVirtualCamera::curCameraName() const {
  std::lock_guard lk(stateLock_);
  return curCameraName_;
}

std::string TQVirtualCamera::optionString(const std::string& cameraName, uint64_t fps, bool is3D, int width, int height) {
  // The name is a device's own text: a double quote would end the quoted word and a control
  // character split it, either way letting the name add options of its own.
  std::string name;
  for (unsigned char c : cameraName)
    if (c != '"' && c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
  std::string text = "-c \"" + name + "\" --fps " + std::to_string(fps);
  if (!is3D) text += " -s " + std::to_string(width) + "x" + std::to_string(height);
  return text;
}

std::string TQVirtualCamera::recordingOptionString(const std::string& path, uint64_t fps) {
  return "-d \"" + path + "\" --fps " + std::to_string(fps);
}

bool TQVirtualCamera::recordingPathFits(const std::string& path) {
  // Dropping characters, as for camera names, would open another file.
  for (unsigned char c : path)
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool TQVirtualCamera::setRecordingPath(const std::string& path) {
  if (!recordingPathFits(path)) return false;
  std::lock_guard lk(stateLock_);
  recordingPath_ = path;
  return true;
}

std::string TQVirtualCamera::recordingPath() const {
  std::lock_guard lk(stateLock_);
  return recordingPath_;
}

std::pair<int, int> TQVirtualCamera::chooseSize(const std::string& cameraName) const {
  for (const char* model : kSmallCameraModels)
    if (machineModel_ == model && cameraName.find("FaceTime Camera") != std::string::npos) return {640, 480};
  return is3DCamera_ ? std::pair<int, int>{0, 0} : std::pair<int, int>{960, 540};
}

// ---- Starting ----

void TQVirtualCamera::startUEWith(const std::string& cameraName, bool is3D) {
  if (cameraName == curCameraName()) return;
  is3DCamera_ = is3D;
  if (playing_) {
    createUEWith(cameraName);
    return;
  }
  if (!ipcBridge_->listeners(currentDevice()).empty()) {
    createUEWith(cameraName);
    for (const auto& app : apps()) QQelvoWrapper::addSystemMetrictWithAppName(app, curCameraName());
    return;
  }
  // Nobody listens: nothing opens now, but the next listener opens the camera just chosen.
  std::lock_guard lk(stateLock_);
  curCameraName_ = cameraName;
}

void TQVirtualCamera::createUEWith(const std::string& cameraName) {
  bool sameCamera;
  {
    std::lock_guard lk(stateLock_);
    sameCamera = !curCameraName_.empty() && curCameraName_ == cameraName;
    curCameraName_ = cameraName;
  }
  QQelvoWrapper::updateCameraWithCamera(cameraName);
  auto [width, height] = chooseSize(cameraName);
  Callback open = [this, cameraName, width = width, height = height, newCamera = !sameCamera] {
    openStep(cameraName, width, height, newCamera);
  };
  // Every open runs on the "Redevur Thread" as finish work: behind a running loop, or behind the
  // requests made before it, so two requests never touch the extractor at once and they take
  // effect in the order they were made.
  pause(std::move(open));
}

void TQVirtualCamera::retryOpenCamera() {
  const std::string camera = curCameraName();
  if (!camera.empty()) createUEWith(camera);
}

void TQVirtualCamera::openStep(const std::string& cameraName, int width, int height, bool newCamera) {
  createExtractorWidth(cameraName, width, height, newCamera);
}

void TQVirtualCamera::destroyExtractor() {
  std::lock_guard lk(extractorLock_);
  if (extractor_) api_->extractorDestroy(extractor_);
  extractor_ = nullptr;
}

void TQVirtualCamera::createExtractorWidth(const std::string& cameraName, int width, int height, bool newCamera) {
  const std::string recording = recordingPath();
  const std::string options = recording.empty() ? optionString(cameraName, ueFPS_, is3DCamera_, width, height)
                                                : recordingOptionString(recording, ueFPS_);
  playing_ = false;
  if (extractor_ && newCamera) destroyExtractor();
  if (extractor_) {
    if (api_->extractorReset(extractor_, options) == 0) {
      TQ_LOG_DEBUG("Done reset camera, current camera: " + cameraName);
      startLoop();
      return;
    }
    destroyExtractor();
  }
  VmoExtractor* created = api_->extractorCreate(options);
  if (!created) created = api_->extractorCreate(options);
  if (created) {
    {
      std::lock_guard lk(extractorLock_);
      extractor_ = created;
    }
    api_->extractorSetCapFps(created, static_cast<int32_t>(std::min<uint64_t>(ueFPS_, INT32_MAX)));
    TQ_LOG_DEBUG("Done open camera, current camera: " + cameraName);
    startLoop();
    return;
  }
  TQ_LOG_DEBUG("Fail to create extractor!");
  playing_ = false;
  Callback failed;
  {
    std::lock_guard lk(stateLock_);
    failed = openCameraFailCallback_;
  }
  if (failed) {
    std::weak_ptr<TQVirtualCamera> weak = weak_from_this();
    postToMain([weak, failed] {
      if (weak.lock()) failed();
    });
  }
}

void TQVirtualCamera::setOpenCameraFailCallback(Callback callback) {
  std::lock_guard lk(stateLock_);
  openCameraFailCallback_ = std::move(callback);
}

void TQVirtualCamera::setFramesFailCallback(FailureCallback callback) {
  std::lock_guard lk(stateLock_);
  framesFailCallback_ = std::move(callback);
}

void TQVirtualCamera::reportFramesFailed(const std::string& why) {
  VMOLOG(gCameraLoopLog, 3, "Extraction ended: every frame fails: " << why);
  FailureCallback failed;
  {
    std::lock_guard lk(stateLock_);
    failed = framesFailCallback_;
  }
  if (!failed) return;
  std::weak_ptr<TQVirtualCamera> weak = weak_from_this();
  postToMain([weak, failed, why] {
    if (weak.lock()) failed(why);
  });
}

void TQVirtualCamera::resume() {
  {
    std::lock_guard lk(extractorLock_);
    if (!extractor_) return;
  }
  startLoop();
}

// ---- Pausing and stopping ----

void TQVirtualCamera::pause(Callback finishWork) { _stop(std::move(finishWork)); }

void TQVirtualCamera::_stop(Callback finishWork) {
  std::lock_guard lk(finishLock_);
  // Kept in order rather than replaced: a stop's completion is never lost to a later request.
  if (finishWork) {
    finishWork_.push_back(std::move(finishWork));
    ++requestsMade_;
  }
  playing_ = false;
  // No loop to end: the work runs on the "Redevur Thread" behind what is queued there.
  if (loopsPending_ == 0) redevurThread_->post([this] { runFinishWork(); });
}

void TQVirtualCamera::runFinishWork() {
  // One at a time: a loop that a work item starts sees the requests still waiting behind it.
  for (;;) {
    Callback w;
    {
      std::lock_guard lk(finishLock_);
      if (finishWork_.empty()) return;
      w = std::move(finishWork_.front());
      finishWork_.erase(finishWork_.begin());
    }
    // A request that throws must not strand the ones behind it (a stop's completion among them).
    try {
      w();
    } catch (const std::exception& e) {
      VMOLOG(gCameraLoopLog, 4, "Engine request failed: " << e.what());
    } catch (...) {
      VMOLOG(gCameraLoopLog, 4, "Engine request failed");
    }
    {
      std::lock_guard lk(finishLock_);
      ++requestsDone_;
    }
    requestsDoneCv_.notify_all();
  }
}

void TQVirtualCamera::stopUE(Callback completion) {
  _stop([this, completion = std::move(completion)] {
    destroyExtractor();
    ipcBridge_->removeListener(currentDevice());
    stopDevice(true);
    if (completion) completion();
  });
}

void TQVirtualCamera::stopUEForUnpluggedCamera(Callback completion) {
  {
    std::lock_guard lk(stateLock_);
    curCameraName_.clear();
  }
  stopUE(std::move(completion));
}

void TQVirtualCamera::stopDevice(bool force) {
  const std::string device = currentDevice();
  if (!force && !ipcBridge_->listeners(device).empty()) return;
  ipcBridge_->deviceStop(device);
  TQ_LOG_DEBUG("Stop device: " + device);
}

// ---- The loop ----

bool TQVirtualCamera::startLoop() {
  std::lock_guard lk(finishLock_);
  // A pause or stop that came meanwhile has the last word: the loop does not start.
  if (!finishWork_.empty() || cancelled_) return false;
  playing_ = true;
  ++loopsPending_;
  if (!redevurThread_->post([this] { redevurLoop(); })) {
    --loopsPending_;
    playing_ = false;
    return false;
  }
  return true;
}

void TQVirtualCamera::reinitBuffersWidth(int width, int height) {
  // The composed picture goes straight into the frame handed to the assistant when the frame's
  // rows are unpadded (3-byte pixels filling whole 32-bit words); else it is copied row by row.
  const size_t packedRow = static_cast<size_t>(width) * 3;
  const bool aliased = videoFrame_.format().bypl(0) == packedRow;
  if (aliased) {
    composeBuffer_ = {};
    imageBuf_.data = videoFrame_.data().data();
  } else {
    composeBuffer_.resize(packedRow * static_cast<size_t>(height));
    imageBuf_.data = composeBuffer_.data();
  }
  imageBuf_.width = width;
  imageBuf_.height = height;
  imageBuf_.channels = 3;
  imageBuf_.reserved = 0;
}

void TQVirtualCamera::redevurLoop() {
  // Whatever ends the frames, the end steps run: the requests waiting for this loop depend on them.
  try {
    loopFrames();
  } catch (const std::exception& e) {
    VMOLOG(gCameraLoopLog, 4, "Redevur loop ended: " << e.what());
  } catch (...) {
    VMOLOG(gCameraLoopLog, 4, "Redevur loop ended by an unknown exception");
  }
  // End steps.
  playing_ = false;
  if (cancelled_) return;
  stopDevice(false);
  {
    std::lock_guard lk(finishLock_);
    --loopsPending_;
  }
  runFinishWork();
}

void TQVirtualCamera::loopFrames() {
  VmoExtractor* extractor = extractor_;  // written on this thread only
  bool run = extractor && playing_ && !cancelled_;
  if (run) {
    const int32_t w = api_->extractorGetWidth(extractor), h = api_->extractorGetHeight(extractor);
    width_ = w;
    height_ = h;
    videoFps_ = Zorvid::Fraction(30, 1);
    Zorvid::VideoFormat format(Zorvid::PixelFormatBGR24, w, h, {videoFps_});
    if (w != videoFrame_.format().width() || h != videoFrame_.format().height()) videoFrame_ = Zorvid::VideoFrame(format);
    // An output size the frame cannot hold (none, or beyond the frame cap) ends the loop.
    run = w > 0 && h > 0 && !videoFrame_.data().empty();
    if (run) reinitBuffersWidth(w, h);
    {
      std::lock_guard lk(stateLock_);
      videoFormat_ = format;
    }
  }
  if (run) {
    const std::string device = currentDevice();
    ipcBridge_->deviceStart(device, videoFrame_.format());
    ipcBridge_->aspectRatioMode(device);
    ipcBridge_->setAspectRatio(device, Zorvid::AspectRatioFit);
    ipcBridge_->scalingMode(device);
  }
  double reference = now();
  int frames = 0;
  std::string device;
  std::string timing;  // the pacing line, in storage made once
  timing.reserve(64);
  const size_t packedRow = static_cast<size_t>(width_) * 3;
  const size_t rowStride = videoFrame_.format().bypl(0);
  while (run && playing_ && !cancelled_) {
    const auto asked = std::chrono::steady_clock::now();
    VmoFrame* frame = api_->extractorNextFrame(extractor);
    if (!frame) {
      // Every frame fails (planes the engine cannot process, say): asking on would retry for ever,
      // so the loop ends and says why.
      std::string why;
      if (playing_ && !cancelled_ && api_->extractorGetFailure(extractor, why) == 1) {
        reportFramesFailed(why);
        break;
      }
      if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1))
        std::this_thread::sleep_for(kEmptyRetry);
      continue;
    }
    std::lock_guard lk(lock_);
    if (!playing_) {
      api_->frameDestroy(frame);
      break;
    }
    // A failing call leaves the previous picture, which is published again.
    if (!effect_ || showBackground_) api_->frameGetEnhancedUnsegmented(frame, imageBuf_);
    else api_->effectApply(effect_, frame, imageBuf_);
    // Given back before the hand-over, so the library's pool is never held while we wait.
    api_->frameDestroy(frame);
    if (!composeBuffer_.empty()) {
      for (int32_t y = 0; y < height_; ++y)
        std::memcpy(videoFrame_.data().data() + static_cast<size_t>(y) * rowStride,
                    composeBuffer_.data() + static_cast<size_t>(y) * packedRow, packedRow);
    }
    if (!playing_) break;
    // Copied into a string kept across frames: its storage is reused.
    currentDeviceInto(device);
    ipcBridge_->write(device, videoFrame_);
    if (++frames == 30) {
      const double t = now();
      char line[64];
      std::snprintf(line, sizeof line, "Time to 30 frame %.2f", t - reference);
      timing.assign(line);
      TQ_LOG_DEBUG(timing);
      reference = t;
      frames = 0;
    }
  }
}

// ---- Effects and settings ----

void TQVirtualCamera::setBackgroundMode(int32_t mode) {
  bgMode_ = mode;
  updateEffect();
}

void TQVirtualCamera::setBlurEffectWith(double level) {
  std::lock_guard lk(stateLock_);
  blurLevel_ = level;
}

void TQVirtualCamera::setBackgroundWithPath(const std::string& path) {
  std::lock_guard lk(stateLock_);
  backgroundPath_ = path;
}

void TQVirtualCamera::updateEffect() {
  const int32_t mode = bgMode_;
  if (mode == -1) return;
  std::string path;
  double level;
  {
    std::lock_guard lk(stateLock_);
    path = backgroundPath_;
    level = blurLevel_;
  }
  struct stat st {};
  if (mode == 1 && !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (VmoEffect* image = api_->effectCreateImageBackground(path)) {
      updateEffect(image);
      return;
    }
    // Without an effect the loop publishes the camera picture as it is, which would show what the
    // user chose to hide: keep the effect in use, or blur.
    VMOLOG(gCameraLoopLog, 4, "Background picture cannot be used (it does not decode or is too large): " << path);
    std::lock_guard lk(lock_);
    if (effect_) return;
  }
  // Kernel size is the level + 5 truncated toward zero; a level beyond int range is clamped.
  const double k = level + 5;
  const int32_t kernel = std::isfinite(k) ? static_cast<int32_t>(std::clamp(k, double(INT32_MIN), double(INT32_MAX))) : 5;
  updateEffect(api_->effectCreateBlurBackground(kernel, std::isfinite(k) ? k : 5.0, 0.0, 1.0f));
}

void TQVirtualCamera::updateEffect(VmoEffect* effect) {
  VmoEffect* old;
  {
    std::lock_guard lk(lock_);
    old = effect_;
    effect_ = effect;
  }
  if (old) api_->effectDestroy(old);
}

void TQVirtualCamera::setShowBackground(bool show) { showBackground_ = show; }

void TQVirtualCamera::setFps(uint64_t fps) {
  if (fps == ueFPS_) return;
  ueFPS_ = fps;
  std::lock_guard lk(extractorLock_);
  if (extractor_ && playing_) api_->extractorSetCapFps(extractor_, static_cast<int32_t>(std::min<uint64_t>(fps, INT32_MAX)));
}

void TQVirtualCamera::waitForPostedWork() {
  // A marker posted to the thread could land behind a loop that an earlier request started as soon
  // as it was posted, and then wait as long as that loop runs.
  if (redevurThread_->isCurrent()) return;
  std::unique_lock lk(finishLock_);
  const uint64_t made = requestsMade_;
  requestsDoneCv_.wait(lk, [&] { return requestsDone_ >= made || cancelled_; });
}
