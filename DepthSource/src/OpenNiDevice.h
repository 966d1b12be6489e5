// OpenNiDevice: the depth device over OpenNI2's class interface.
#pragma once

#include <OpenNI.h>

#include "DepthDevice.h"

// Holds the OpenNI2 device, its depth and colour streams and the latest frame of each behind the
// DepthDevice interface. Callers initialise, open a device, create and start streams, then
// alternate waitFor and readFrame. A FrameView points into the frame kept here, so it must not
// outlive the next read of that sensor. Copying is disabled because the destructor closes the
// device and shuts the library down.
class OpenNiDevice : public DepthDevice {
public:
  OpenNiDevice() = default;
  ~OpenNiDevice() override;
  OpenNiDevice(const OpenNiDevice&) = delete;
  OpenNiDevice& operator=(const OpenNiDevice&) = delete;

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
  // Any sensor other than Depth selects colour, here and in latest, so a new Sensor value would
  // need both changed.
  openni::VideoStream& stream(Sensor sensor) { return sensor == Sensor::Depth ? depth_ : color_; }
  openni::VideoFrameRef& latest(Sensor sensor) { return sensor == Sensor::Depth ? depthFrame_ : colorFrame_; }

  // Pairs each successful initialisation with one shutdown.
  bool initialised_ = false;
  openni::Device device_;
  openni::VideoStream depth_;
  openni::VideoStream color_;
  openni::VideoFrameRef depthFrame_;
  openni::VideoFrameRef colorFrame_;
};
