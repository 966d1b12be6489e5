// FakeOpenNi: a scripted stand-in for OpenNI2 and one attached depth camera, shared by the tests and
// the test build of the plug-in; FakeDepthDevice is the device seam over it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DepthDevice.h"

#define FAKE_OPENNI_API __attribute__((visibility("default")))

struct FAKE_OPENNI_API FakeFrame {
  uint64_t timestampUs = 0;
  int index = 0;
  int width = 0;
  int height = 0;
  int strideBytes = 0;
  std::vector<uint8_t> data;

  // Rows of `stride` bytes (0: packed), every pixel `rgb`.
  static FakeFrame Color(int width, int height, uint64_t timestampUs, int index, std::array<uint8_t, 3> rgb,
                         int stride = 0);
  // Depth of each pixel: x + 1000 * (y % 8), so a misplaced row shows.
  static FakeFrame Depth(int width, int height, uint64_t timestampUs, int index, int stride = 0);
};

class FAKE_OPENNI_API FakeOpenNi {
public:
  using Sensor = DepthDevice::Sensor;
  using VideoMode = DepthDevice::VideoMode;

  FakeOpenNi();
  ~FakeOpenNi();
  FakeOpenNi(const FakeOpenNi&) = delete;
  FakeOpenNi& operator=(const FakeOpenNi&) = delete;

  // The state that CreateDepthDevice of the test plug-in runs on.
  static void Install(std::shared_ptr<FakeOpenNi> fake);
  static std::shared_ptr<FakeOpenNi> Installed();

  // Script. A refused step is one of: initialize, listener, open, sync, createDepth, createColor,
  // setDepthMode, closeRange, setColorMode, registration, startDepth, startColor.
  void refuse(const std::string& step);
  void setModes(Sensor sensor, std::vector<VideoMode> modes);
  void setInfo(DepthDevice::Info info);
  // No frame ever comes: every wait times out.
  void stall(bool stalled);
  // Without queued frames, started streams deliver frames of their mode at 30 per second.
  void setEndlessFrames(bool endless);
  void pushFrame(Sensor sensor, FakeFrame frame);
  // nullopt: the setting cannot be read.
  void setExposure(std::optional<int> value);
  void setGain(std::optional<int> value);
  void setAutoExposure(std::optional<bool> on);

  // A device goes away: the listeners hear it on the caller's thread, or on a thread of the fake's.
  void disconnect(const std::string& uri);
  void disconnectFromOwnThread(const std::string& uri);
  void joinThreads();

  // What the devices did.
  int liveInitialisations() const;
  int shutdowns() const;
  int devicesDestroyed() const;
  size_t listenerCount() const;
  bool streaming(Sensor sensor) const;
  bool streamExists(Sensor sensor) const;
  bool deviceOpen() const;
  bool closeRange() const;
  bool registration() const;
  bool sync() const;
  std::optional<VideoMode> mode(Sensor sensor) const;
  std::vector<int> waitTimeouts() const;
  std::optional<int> exposure() const;
  std::optional<int> gain() const;
  std::optional<bool> autoExposure() const;
  std::optional<bool> autoWhiteBalance() const;

private:
  friend class FakeDepthDevice;
  struct SensorState {
    std::vector<VideoMode> modes;
    std::optional<VideoMode> mode;
    bool exists = false;
    bool started = false;
    std::deque<FakeFrame> queue;
    FakeFrame endless;  // reused: reading it costs no allocation
  };

  bool refused(const std::string& step) const { return refused_ == step; }
  SensorState& sensor(Sensor s) { return s == Sensor::Depth ? depth_ : color_; }
  const SensorState& sensor(Sensor s) const { return s == Sensor::Depth ? depth_ : color_; }

  mutable std::mutex lock_;
  std::string refused_;
  DepthDevice::Info info_;
  bool stalled_ = false;
  bool endlessFrames_ = true;
  int initialisations_ = 0;
  int shutdowns_ = 0;
  int devicesDestroyed_ = 0;
  bool deviceOpen_ = false;
  bool closeRange_ = false;
  bool registration_ = false;
  bool sync_ = false;
  SensorState depth_;
  SensorState color_;
  std::vector<int> waitTimeouts_;
  std::optional<int> exposure_ = 20;
  std::optional<int> gain_ = 300;
  std::optional<bool> autoExposure_ = true;
  std::optional<bool> autoWhiteBalance_ = true;

  // Held while listeners are called, as the real relay does, so a removed one is never called.
  mutable std::mutex listenersLock_;
  std::vector<DepthDevice::DisconnectListener*> listeners_;

  std::mutex threadsLock_;
  std::vector<std::thread> threads_;
};

class FAKE_OPENNI_API FakeDepthDevice : public DepthDevice {
public:
  explicit FakeDepthDevice(std::shared_ptr<FakeOpenNi> fake);
  ~FakeDepthDevice() override;

  bool initialize() override;
  void shutdown() override;
  std::string extendedError() override;
  bool addDisconnectListener(DisconnectListener* listener) override;
  void removeDisconnectListener(DisconnectListener* listener) override;
  bool openAny() override;
  Info info() override;
  void closeDevice() override;
  bool setDepthColorSync(bool enabled) override;
  bool setRegistrationDepthToColor() override;
  bool createStream(Sensor sensor) override;
  void destroyStream(Sensor sensor) override;
  std::vector<VideoMode> supportedModes(Sensor sensor) override;
  bool setMode(Sensor sensor, const VideoMode& mode) override;
  bool setCloseRange(bool enabled) override;
  bool start(Sensor sensor) override;
  void stop(Sensor sensor) override;
  WaitResult waitFor(Sensor sensor, int timeoutMs) override;
  bool readFrame(Sensor sensor, FrameView& frame) override;
  bool getExposure(int& value) override;
  bool getGain(int& value) override;
  bool getAutoExposure(bool& enabled) override;
  bool setExposure(int value) override;
  bool setGain(int value) override;
  bool setAutoExposure(bool enabled) override;
  bool setAutoWhiteBalance(bool enabled) override;

private:
  std::shared_ptr<FakeOpenNi> fake_;
  bool initialised_ = false;
  std::string error_;
  // The frames last read stay alive until the next read, like OpenNI2's frame references.
  FakeFrame latestDepth_;
  FakeFrame latestColor_;
};
