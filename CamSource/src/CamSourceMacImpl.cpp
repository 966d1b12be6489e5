// Capture object: device choice by name, session set-up at the output size, picture arrival.
#include "CamSourceMacImpl.h"

#include <chrono>

#include "BgraRepack.h"
#include "avcapture/device_provider.h"
#include "utils/utf8.h"
#include "vmolog.h"

namespace {

// Runs a capture session for one camera and keeps its latest picture for a reader to fetch.
// Opening picks the device and registers callbacks, and start then resets the picture state and
// sets the session running. Each arriving sample is repacked to BGR, stamped and published, and
// getFrame hands out a snapshot of the newest one.
vmo::logapi::Logger gCamSourceMacImplLog("CamSourceMacImpl");

// Device names are compared as the camera list shows them.
constexpr size_t kMaxNameChars = 256;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CamSourceMacImpl::CamSourceMacImpl() = default;

// The session's callbacks hold a bare this, so capture has to stop before the members go.
CamSourceMacImpl::~CamSourceMacImpl() { stop(); }

std::optional<avc::DeviceInfo> CamSourceMacImpl::getDeviceWithDevices(const std::vector<avc::DeviceInfo>& devices,
                                                                       const std::wstring& name) {
  if (devices.empty()) return std::nullopt;
  // An empty name takes the first device listed; among devices of the same name the first one
  // wins.
  if (name.empty()) return devices.front();
  for (const avc::DeviceInfo& d : devices)
    if (vmo::text::DecodeUtf8(d.name, kMaxNameChars) == name) return d;
  return std::nullopt;
}

bool CamSourceMacImpl::openCameraWithName(const std::wstring& name, int height) {
  const std::string printable = vmo::text::EncodeUtf8(name.substr(0, kMaxNameChars));
  VMOLOG(gCamSourceMacImplLog, 2, "CamSourceMacImpl start with " << printable);
  if (captureSession_) {
    captureSession_->stopRunning();
    captureSession_.reset();
  }
  captureSession_ = std::make_unique<avc::CaptureSession>(kQueueLabel);

  // The height alone picks the size: 360 gives 480x360, and a height not listed here, such as 600,
  // gives 1280x720.
  int w = 1280, h = 720;
  if (height == 360) {
    w = 480;
    h = 360;
  } else if (height == 480) {
    w = 640;
    h = 480;
  } else if (height == 540) {
    w = 960;
    h = 540;
  }
  VMOLOG(gCamSourceMacImplLog, 2, "Open camera with resolution " << w << "x" << h);

  std::vector<avc::DeviceInfo> devices;
  avc::CurrentProvider()->list(devices);
  cameraDevice_ = getDeviceWithDevices(devices, name);
  if (!cameraDevice_) return false;

  std::string error;
  if (!captureSession_->addInput(*cameraDevice_, &error)) {
    VMOLOG(gCamSourceMacImplLog, 4, "Cannot create input with camera, error: " << error);
    return false;
  }
  captureSession_->setOutput(
      w, h, [this](const avc::SampleBuffer& s) { captureOutput(s); }, [this] { captureLost(); });
  width_ = w;
  height_ = h;
  return true;
}

bool CamSourceMacImpl::start() {
  if (!captureSession_) return false;
  if (captureSession_->isRunning()) return true;
  sessionAtSourceTime_ = kNoTime;
  // Reset before the session runs; done afterwards, it could wipe out a picture that had already
  // arrived.
  latest_.reset(steadyNowNs());
  if (!captureSession_->startRunning()) {
    VMOLOG(gCamSourceMacImplLog, 4, "Cannot start capture session");
    return false;
  }
  return true;
}

void CamSourceMacImpl::stop() {
  // Joins the capture thread, also when it ended by itself after a loss.
  if (captureSession_) captureSession_->stopRunning();
}

void CamSourceMacImpl::captureOutput(const avc::SampleBuffer& sample) {
  if ((!sample.baseAddress && !sample.convertRows) || sample.width <= 0 || sample.height <= 0) return;
  const size_t bytes = size_t(sample.width) * size_t(sample.height) * 3;
  // A buffer of its own per picture (a reader's frame may still hold the previous one), reused
  // once nobody holds it. Mirrored here, so that the reader's frame can take the picture as it is.
  std::shared_ptr<uint8_t[]> bgr = buffers_.take(bytes);
  const bool mirrored = mirror_.load();
  // A refused sample is dropped before the time base is touched, and the previously published
  // picture stays current.
  if (!RepackBgraToBgr(sample, bgr.get(), bytes, mirrored)) return;

  int64_t timestampMs = 0;
  const int64_t start = sessionAtSourceTime_.load();
  // The first repacked sample sets the time base and gets 0 ms; one presented 33,000,000 ns later
  // gets 33.
  if (start == kNoTime)
    sessionAtSourceTime_ = sample.presentationTimeNs;
  else
    timestampMs = (sample.presentationTimeNs - start) / 1000000;

  latest_.publish(std::move(bgr), sample.width, sample.height, timestampMs, steadyNowNs(), mirrored);
  // Follows the delivered size, which may differ from the one chosen at opening.
  width_ = sample.width;
  height_ = sample.height;
}

void CamSourceMacImpl::captureLost() {
  VMOLOG(gCamSourceMacImplLog, 4, "Camera lost: " << (cameraDevice_ ? vmo::text::SanitizeUtf8(cameraDevice_->name) : std::string()));
  latest_.markLost();
}

bool CamSourceMacImpl::getFrame(PictureSnapshot& out) const {
  // Filled even when false is returned, so a caller without a picture can still read the loss flag
  // and the start time.
  out = latest_.snapshot();
  return out.bgr != nullptr;
}

std::string CamSourceMacImpl::getCameraName() const { return cameraDevice_ ? cameraDevice_->name : std::string(); }
