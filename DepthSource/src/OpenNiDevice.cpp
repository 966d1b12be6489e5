// OpenNiDevice: OpenNI2 calls behind the depth device, and the process-wide disconnection relay.
#include "OpenNiDevice.h"

#include <PS1080.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Carries out the DepthDevice operations on OpenNI2 objects and turns its status codes into plain
// results. Device loss takes a separate path: OpenNI2 calls one process-wide relay, which passes
// the device's URI to each registered listener. Calls for a sensor go through stream and latest,
// which pick that sensor's stream and its most recent frame. Images are not copied: readFrame
// hands out a view into the frame held for that sensor. Text from the library is copied with a
// length limit, and a null pointer becomes an empty string.
std::string bounded(const char* text, size_t limit) {
  if (!text) return {};
  return std::string(text, ::strnlen(text, limit));
}

// OpenNI2 holds one raw pointer per listener and may still be calling it while it is being removed,
// so the object it calls lives as long as the process and hands each event to the listeners that
// are registered at that moment, under a lock that removal also takes.
class DisconnectRelay final : public openni::OpenNI::DeviceDisconnectedListener {
public:
  static DisconnectRelay& instance() {
    static DisconnectRelay relay;
    return relay;
  }

  // registration_ is held throughout, so no other add or remove can slip in between the duplicate
  // check and the insertion. A listener already present is refused, and one is stored only once
  // OpenNI2 has accepted the relay.
  bool add(DepthDevice::DisconnectListener* listener) {
    std::lock_guard<std::mutex> reg(registration_);
    {
      std::lock_guard<std::mutex> l(listenersLock_);
      if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return false;
    }
    if (!installed_) {
      // The list lock is released by now, because OpenNI2 may be delivering an event that waits
      // for that lock.
      if (openni::OpenNI::addDeviceDisconnectedListener(this) != openni::STATUS_OK) return false;
      installed_ = true;
    }
    std::lock_guard<std::mutex> l(listenersLock_);
    listeners_.push_back(listener);
    return true;
  }

  // Waits for a delivery in progress, since that holds listenersLock_ for its whole loop; after
  // this returns the listener gets no more calls and may be freed. For the same reason a listener
  // must not remove itself from inside its callback. Removing an unknown listener does nothing to
  // the list.
  void remove(DepthDevice::DisconnectListener* listener) {
    std::lock_guard<std::mutex> reg(registration_);
    bool empty = false;
    {
      std::lock_guard<std::mutex> l(listenersLock_);
      listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
      empty = listeners_.empty();
    }
    // OpenNI2's own lock is never taken while the listener list is held.
    if (empty && installed_) {
      // With installed_ cleared, the next add registers the relay with OpenNI2 afresh.
      openni::OpenNI::removeDeviceDisconnectedListener(this);
      installed_ = false;
    }
  }

  void onDeviceDisconnected(const openni::DeviceInfo* info) override {
    // The URI is copied before the lock is taken; an event without device information is passed on
    // with an empty URI.
    const std::string uri = info ? bounded(info->getUri(), ONI_MAX_STR) : std::string();
    std::lock_guard<std::mutex> l(listenersLock_);
    for (DepthDevice::DisconnectListener* listener : listeners_) listener->onDeviceDisconnected(uri);
  }

private:
  // Serialises add and remove and guards installed_. Where both locks are needed this one is taken
  // first.
  std::mutex registration_;
  // Guards the list alone and stays held while listeners are called, which is what makes removal
  // wait for them.
  std::mutex listenersLock_;
  // Not owned: each listener must be removed before it is destroyed.
  std::vector<DepthDevice::DisconnectListener*> listeners_;
  bool installed_ = false;
};

openni::SensorType sensorType(DepthDevice::Sensor sensor) {
  return sensor == DepthDevice::Sensor::Depth ? openni::SENSOR_DEPTH : openni::SENSOR_COLOR;
}

// Formats without a counterpart become Other, which setMode refuses, so listing them does no harm.
DepthDevice::PixelFormat ourFormat(openni::PixelFormat format) {
  switch (format) {
    case openni::PIXEL_FORMAT_DEPTH_1_MM:
      return DepthDevice::PixelFormat::Depth1mm;
    case openni::PIXEL_FORMAT_RGB888:
      return DepthDevice::PixelFormat::Rgb888;
    default:
      return DepthDevice::PixelFormat::Other;
  }
}

}  // namespace

// Frames go before their streams, streams before the device and the device before the library,
// because each depends on the next.
OpenNiDevice::~OpenNiDevice() {
  depthFrame_.release();
  colorFrame_.release();
  depth_.destroy();
  color_.destroy();
  device_.close();
  if (initialised_) shutdown();
}

// A repeated call succeeds without initialising again, so one object holds at most one
// initialisation, matched by one shutdown.
bool OpenNiDevice::initialize() {
  if (initialised_) return true;
  initialised_ = openni::OpenNI::initialize() == openni::STATUS_OK;
  return initialised_;
}

void OpenNiDevice::shutdown() {
  if (!initialised_) return;
  openni::OpenNI::shutdown();
  initialised_ = false;
}

std::string OpenNiDevice::extendedError() { return bounded(openni::OpenNI::getExtendedError(), 1024); }

bool OpenNiDevice::addDisconnectListener(DisconnectListener* listener) {
  return listener && DisconnectRelay::instance().add(listener);
}

void OpenNiDevice::removeDisconnectListener(DisconnectListener* listener) {
  DisconnectRelay::instance().remove(listener);
}

bool OpenNiDevice::openAny() { return device_.open(openni::ANY_DEVICE) == openni::STATUS_OK; }

// The strings are copies and outlast closeDevice. Without a valid device the fields keep their
// defaults.
DepthDevice::Info OpenNiDevice::info() {
  Info out;
  if (!device_.isValid()) return out;
  const openni::DeviceInfo& d = device_.getDeviceInfo();
  out.uri = bounded(d.getUri(), ONI_MAX_STR);
  out.vendor = bounded(d.getVendor(), ONI_MAX_STR);
  out.name = bounded(d.getName(), ONI_MAX_STR);
  return out;
}

void OpenNiDevice::closeDevice() { device_.close(); }

bool OpenNiDevice::setDepthColorSync(bool enabled) {
  return device_.setDepthColorSyncEnabled(enabled) == openni::STATUS_OK;
}

bool OpenNiDevice::setRegistrationDepthToColor() {
  return device_.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) == openni::STATUS_OK;
}

bool OpenNiDevice::createStream(Sensor sensor) {
  return stream(sensor).create(device_, sensorType(sensor)) == openni::STATUS_OK;
}

void OpenNiDevice::destroyStream(Sensor sensor) {
  // The held frame belongs to the stream, so it is released first; views that readFrame gave out
  // for this sensor are dead from here on.
  latest(sensor).release();
  stream(sensor).destroy();
}

std::vector<DepthDevice::VideoMode> OpenNiDevice::supportedModes(Sensor sensor) {
  std::vector<VideoMode> out;
  // An empty list is not an error to DepthSource::selectMode, which then keeps the stream's
  // current mode.
  if (!stream(sensor).isValid()) return out;
  const openni::Array<openni::VideoMode>& modes = stream(sensor).getSensorInfo().getSupportedVideoModes();
  for (int i = 0; i < modes.getSize(); ++i)
    out.push_back({modes[i].getResolutionX(), modes[i].getResolutionY(), ourFormat(modes[i].getPixelFormat()),
                   modes[i].getFps()});
  return out;
}

bool OpenNiDevice::setMode(Sensor sensor, const VideoMode& mode) {
  // Once Other is excluded just two formats remain, which is why the choice below needs no third
  // branch.
  if (mode.format == PixelFormat::Other) return false;
  openni::VideoMode m;
  m.setResolution(mode.width, mode.height);
  m.setPixelFormat(mode.format == PixelFormat::Depth1mm ? openni::PIXEL_FORMAT_DEPTH_1_MM
                                                        : openni::PIXEL_FORMAT_RGB888);
  m.setFps(mode.fps);
  return stream(sensor).setVideoMode(m) == openni::STATUS_OK;
}

bool OpenNiDevice::setCloseRange(bool enabled) {
  const uint8_t value = enabled ? 1 : 0;  // a one-byte switch, as the driver takes it
  return depth_.setProperty(XN_STREAM_PROPERTY_CLOSE_RANGE, &value, 1) == openni::STATUS_OK;
}

bool OpenNiDevice::start(Sensor sensor) { return stream(sensor).start() == openni::STATUS_OK; }

void OpenNiDevice::stop(Sensor sensor) {
  if (stream(sensor).isValid()) stream(sensor).stop();
}

// Only one stream is passed, so the index of the ready stream can only be 0; ready starts at -1 so
// that an index left unset is not taken for a hit. A timeout is kept apart from other failures.
DepthDevice::WaitResult OpenNiDevice::waitFor(Sensor sensor, int timeoutMs) {
  openni::VideoStream* s = &stream(sensor);
  if (!s->isValid()) return WaitResult::Error;
  int ready = -1;
  const openni::Status rc = openni::OpenNI::waitForAnyStream(&s, 1, &ready, timeoutMs);
  if (rc == openni::STATUS_OK && ready == 0) return WaitResult::Ready;
  return rc == openni::STATUS_TIME_OUT ? WaitResult::Timeout : WaitResult::Error;
}

// Blocks until a frame exists, so callers use waitFor first to bound the time. The view stays
// usable until the next read or destroyStream for the same sensor; reading depth leaves a colour
// view intact.
bool OpenNiDevice::readFrame(Sensor sensor, FrameView& frame) {
  openni::VideoFrameRef& ref = latest(sensor);
  if (stream(sensor).readFrame(&ref) != openni::STATUS_OK || !ref.isValid()) return false;
  frame.data = static_cast<const uint8_t*>(ref.getData());
  frame.dataSize = ref.getDataSize();
  frame.width = ref.getWidth();
  frame.height = ref.getHeight();
  frame.strideBytes = ref.getStrideInBytes();
  frame.timestampUs = ref.getTimestamp();
  frame.frameIndex = ref.getFrameIndex();
  return true;
}

// The settings are read as stream properties, so a failed read is seen as one.
bool OpenNiDevice::getExposure(int& value) {
  return color_.isValid() && color_.getProperty<int>(openni::STREAM_PROPERTY_EXPOSURE, &value) == openni::STATUS_OK;
}

bool OpenNiDevice::getGain(int& value) {
  return color_.isValid() && color_.getProperty<int>(openni::STREAM_PROPERTY_GAIN, &value) == openni::STATUS_OK;
}

bool OpenNiDevice::getAutoExposure(bool& enabled) {
  OniBool on = FALSE;
  if (!color_.isValid() || color_.getProperty<OniBool>(openni::STREAM_PROPERTY_AUTO_EXPOSURE, &on) != openni::STATUS_OK)
    return false;
  enabled = on == TRUE;
  return true;
}

// OpenNI2 gives a null settings pointer when the stream offers none, and that counts as a failed
// write here and in the setters below.
bool OpenNiDevice::setExposure(int value) {
  openni::CameraSettings* s = color_.getCameraSettings();
  return s && s->setExposure(value) == openni::STATUS_OK;
}

bool OpenNiDevice::setGain(int value) {
  openni::CameraSettings* s = color_.getCameraSettings();
  return s && s->setGain(value) == openni::STATUS_OK;
}

bool OpenNiDevice::setAutoExposure(bool enabled) {
  openni::CameraSettings* s = color_.getCameraSettings();
  return s && s->setAutoExposureEnabled(enabled) == openni::STATUS_OK;
}

bool OpenNiDevice::setAutoWhiteBalance(bool enabled) {
  openni::CameraSettings* s = color_.getCameraSettings();
  return s && s->setAutoWhiteBalanceEnabled(enabled) == openni::STATUS_OK;
}

std::unique_ptr<DepthDevice> CreateDepthDevice() { return std::make_unique<OpenNiDevice>(); }
