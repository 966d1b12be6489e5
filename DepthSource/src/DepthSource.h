// DepthSource: the OpenNI2 depth camera (registered depth and colour) behind the camera interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DepthDevice.h"
#include "cameras/Camera.h"

class DepthSource : public Camera, private DepthDevice::DisconnectListener {
public:
  // `driversFolder` is where OpenNI2 is told to load its drivers from.
  explicit DepthSource(std::unique_ptr<DepthDevice> device, std::string driversFolder = DefaultDriversFolder());
  ~DepthSource() override;
  DepthSource(const DepthSource&) = delete;
  DepthSource& operator=(const DepthSource&) = delete;

  // Width or height 0 opens at 640x480. The path is not used. 0 or -1.
  int open(const char* path, int width, int height);
  int open(int width, int height);
  void close();

  void Destroy() override;
  int update(vmo::ICameraFrame* frame) override;
  int getName(wchar_t* buffer, int length) override;
  int getUV(short x, short y, short z, int& u, int& v) override;
  bool isConnected() override { return connected_; }
  bool isEnabled() override { return enabled_; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return colorWidth_; }
  int getColorHeight() override { return colorHeight_; }
  int getDepthWidth() override { return depthWidth_; }
  int getDepthHeight() override { return depthHeight_; }
  int getType() override { return 2; }
  int getFamily() override { return 0; }
  int getFocalLength_Depth(float* fx, float* fy) override;
  int getFocalLength_Color(float* fx, float* fy) override;
  bool GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode) override;
  bool SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode) override;
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                          bool& manualMode) override;

  // Called by the device library on its own thread: only a loss of our own device counts.
  void onDeviceDisconnected(const std::string& uri) override;

  // Debian's OpenNI2 drivers folder, fixed when the plug-in is built.
  static std::string DefaultDriversFolder();
  // How long the opening waits for each first frame.
  static constexpr int kFirstFrameTimeoutMs = 3000;

private:
  int openDevice(int width, int height);
  bool selectMode(DepthDevice::Sensor sensor, DepthDevice::PixelFormat format, int width, int height,
                  const char* setFailure, const char* noneFits);
  // True when every plane the camera writes has the opened geometry.
  bool framePlanesFit(vmo::ICameraFrame* frame) const;

  bool enabled_ = true;
  std::atomic<bool> connected_{false};
  bool initialised_ = false;
  bool listening_ = false;
  int32_t colorWidth_ = -1;
  int32_t colorHeight_ = -1;
  int32_t depthWidth_ = -1;
  int32_t depthHeight_ = -1;
  std::unique_ptr<DepthDevice> device_;
  std::string driversFolder_;
  DepthDevice::Info info_;
  // The URI the disconnection listener compares with; it runs on the library's thread.
  std::mutex uriLock_;
  std::string listenedUri_;
  int64_t frameNumber_ = 0;
  std::vector<int16_t> xTable_;
  std::vector<int16_t> yTable_;
  int64_t firstColorTime_ = -1;
};
