// The capture object of the colour-camera plug-in: owns the capture session of one camera,
// repacks each BGRA picture to packed BGR on the session's queue and keeps only the latest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LatestPicture.h"
#include "PictureBuffers.h"
#include "avcapture/capture_session.h"
#include "avcapture/device_info.h"

class CamSourceMacImpl {
public:
  // Names the session's capture thread.
  static constexpr const char* kQueueLabel = "CamSource Queue";

  CamSourceMacImpl();
  ~CamSourceMacImpl();
  CamSourceMacImpl(const CamSourceMacImpl&) = delete;
  CamSourceMacImpl& operator=(const CamSourceMacImpl&) = delete;

  // Chooses the camera (empty name: the first one) and sets up a session whose output size
  // follows the height: 360 -> 480x360, 480 -> 640x480, 540 -> 960x540, any other -> 1280x720.
  bool openCameraWithName(const std::wstring& name, int height);
  // The first device for an empty name, else the first whose name is exactly `name`.
  static std::optional<avc::DeviceInfo> getDeviceWithDevices(const std::vector<avc::DeviceInfo>& devices,
                                                             const std::wstring& name);
  // True when the session runs (also when it already did).
  bool start();
  void stop();
  // The latest picture; false while there is none.
  bool getFrame(PictureSnapshot& out) const;
  // The chosen device's name as the driver gives it (UTF-8), empty without a device.
  std::string getCameraName() const;
  int width() const { return width_.load(); }
  int height() const { return height_.load(); }
  // Pictures repacked from now on are mirrored (each row reversed), as the reader will want them.
  void setMirror(bool mirror) { mirror_ = mirror; }

  // The session's handler, on the capture thread.
  void captureOutput(const avc::SampleBuffer& sample);

private:
  void captureLost();

  std::optional<avc::DeviceInfo> cameraDevice_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> mirror_{false};
  // Presentation time of the first picture after start; kNoTime until then.
  static constexpr int64_t kNoTime = INT64_MIN;
  std::atomic<int64_t> sessionAtSourceTime_{kNoTime};
  PictureBuffers buffers_;
  LatestPicture latest_;
  // Last member: destroyed (and its thread joined) before what its handler touches.
  std::unique_ptr<avc::CaptureSession> captureSession_;
};
