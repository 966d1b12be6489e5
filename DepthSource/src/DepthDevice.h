// DepthDevice: the narrow face of OpenNI2 that the depth camera uses, so tests can stand in for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DepthDevice {
public:
  enum class Sensor { Depth, Color };
  enum class PixelFormat { Depth1mm, Rgb888, Other };
  enum class WaitResult { Ready, Timeout, Error };

  struct VideoMode {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Other;
    int fps = 30;
  };

  // The device's own texts, bounded copies.
  struct Info {
    std::string uri;
    std::string vendor;
    std::string name;
  };

  // A read frame; the data stays valid until the next read of the same sensor, a stop or a close.
  struct FrameView {
    const uint8_t* data = nullptr;
    int dataSize = 0;
    int width = 0;
    int height = 0;
    int strideBytes = 0;
    uint64_t timestampUs = 0;
    int frameIndex = 0;
  };

  // Called on a thread of the library's own when any device goes away.
  class DisconnectListener {
  public:
    virtual void onDeviceDisconnected(const std::string& uri) = 0;

  protected:
    ~DisconnectListener() = default;
  };

  virtual ~DepthDevice() = default;

  virtual bool initialize() = 0;
  virtual void shutdown() = 0;
  // The library's text about the last failure.
  virtual std::string extendedError() = 0;
  // False when the listener is already registered or the library refuses it. After remove
  // returns the listener is never called again.
  virtual bool addDisconnectListener(DisconnectListener* listener) = 0;
  virtual void removeDisconnectListener(DisconnectListener* listener) = 0;

  virtual bool openAny() = 0;
  virtual Info info() = 0;
  virtual void closeDevice() = 0;
  virtual bool setDepthColorSync(bool enabled) = 0;
  virtual bool setRegistrationDepthToColor() = 0;

  virtual bool createStream(Sensor sensor) = 0;
  virtual void destroyStream(Sensor sensor) = 0;
  virtual std::vector<VideoMode> supportedModes(Sensor sensor) = 0;
  virtual bool setMode(Sensor sensor, const VideoMode& mode) = 0;
  // The depth stream's close-range switch.
  virtual bool setCloseRange(bool enabled) = 0;
  virtual bool start(Sensor sensor) = 0;
  virtual void stop(Sensor sensor) = 0;
  // Waits for a frame without reading it.
  virtual WaitResult waitFor(Sensor sensor, int timeoutMs) = 0;
  virtual bool readFrame(Sensor sensor, FrameView& frame) = 0;

  // Camera settings of the colour stream; a read that fails answers false.
  virtual bool getExposure(int& value) = 0;
  virtual bool getGain(int& value) = 0;
  virtual bool getAutoExposure(bool& enabled) = 0;
  virtual bool setExposure(int value) = 0;
  virtual bool setGain(int value) = 0;
  virtual bool setAutoExposure(bool enabled) = 0;
  virtual bool setAutoWhiteBalance(bool enabled) = 0;
};

// The device the plug-in runs on: OpenNI2 in the shipped plug-in, a scripted one in test builds.
std::unique_ptr<DepthDevice> CreateDepthDevice();
