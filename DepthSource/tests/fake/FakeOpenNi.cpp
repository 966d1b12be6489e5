// FakeOpenNi and FakeDepthDevice: scripted modes, frames, refusals, stalls and disconnections.
#include "FakeOpenNi.h"

#include <algorithm>
#include <cstring>

namespace {

// Plays a depth camera in memory. FakeOpenNi holds the state that tests script and read, and
// FakeDepthDevice carries out the DepthDevice calls on it. The calls build on each other:
// initialize, openAny, createStream, setMode, start, then waitFor and readFrame, and many fail
// when their groundwork is missing or the test has refused them by name. Frames come from the
// sensor's queue first, then from an endless one if that is switched on. One lock guards the
// scripted state, another the listeners and a third the threads.
std::mutex gInstalledLock;
// CreateDepthDevice takes its fake from here and makes no device while this is null. Being shared,
// a fake lives on in its devices after another one is installed.
std::shared_ptr<FakeOpenNi> gInstalled;

FakeFrame endlessFrame(const DepthDevice::VideoMode& mode, DepthDevice::Sensor sensor) {
  // Time and index start at 0 but readFrame advances both first, so the first endless frame
  // delivered has index 1 and time 33333.
  return sensor == DepthDevice::Sensor::Depth ? FakeFrame::Depth(mode.width, mode.height, 0, 0)
                                              : FakeFrame::Color(mode.width, mode.height, 0, 0, {10, 20, 30});
}

}  // namespace

FakeFrame FakeFrame::Color(int width, int height, uint64_t timestampUs, int index, std::array<uint8_t, 3> rgb,
                           int stride) {
  FakeFrame f;
  f.timestampUs = timestampUs;
  f.index = index;
  f.width = width;
  f.height = height;
  // A stride of 0 means packed rows, 640 * 3 = 1920 bytes for 640 pixels. Any other stride is
  // taken as given and must hold at least the row's pixels.
  f.strideBytes = stride ? stride : width * 3;
  // Bytes that no pixel covers stay 0xEE, so a reader that takes padding for pixels gets visibly
  // wrong values.
  f.data.assign(size_t(f.strideBytes) * size_t(height), 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::copy(rgb.begin(), rgb.end(), &f.data[size_t(y) * f.strideBytes + x * 3]);
  return f;
}

FakeFrame FakeFrame::Depth(int width, int height, uint64_t timestampUs, int index, int stride) {
  FakeFrame f;
  f.timestampUs = timestampUs;
  f.index = index;
  f.width = width;
  f.height = height;
  f.strideBytes = stride ? stride : width * 2;
  f.data.assign(size_t(f.strideBytes) * size_t(height), 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The remainder keeps values within 16 bits: at width 640 the largest is 639 + 7000 = 7639,
      // whereas row 33 without it would give 33000. Rows eight apart are therefore equal.
      const int16_t v = int16_t(x + 1000 * (y % 8));
      // Copied as bytes because the buffer is a byte array and an odd stride would leave some
      // values misaligned.
      std::memcpy(&f.data[size_t(y) * f.strideBytes + x * 2], &v, 2);
    }
  }
  return f;
}

FakeOpenNi::FakeOpenNi() {
  info_ = {"1d27/0601@3/7", "PrimeSense", "PS1080"};
  using PF = DepthDevice::PixelFormat;
  // In both lists the 640 by 480 mode in the usual format comes last, after one of another size
  // and one of format Other. Choosing the first mode, or by size alone, would find the wrong one.
  depth_.modes = {{320, 240, PF::Depth1mm, 30}, {640, 480, PF::Other, 30}, {640, 480, PF::Depth1mm, 30}};
  color_.modes = {{640, 480, PF::Other, 30}, {320, 240, PF::Rgb888, 30}, {640, 480, PF::Rgb888, 30}};
}

// The threads use this object, and destroying a std::thread that is still joinable ends the
// program, so they are joined first.
FakeOpenNi::~FakeOpenNi() { joinThreads(); }

void FakeOpenNi::Install(std::shared_ptr<FakeOpenNi> fake) {
  std::lock_guard<std::mutex> l(gInstalledLock);
  gInstalled = std::move(fake);
}

std::shared_ptr<FakeOpenNi> FakeOpenNi::Installed() {
  std::lock_guard<std::mutex> l(gInstalledLock);
  return gInstalled;
}

void FakeOpenNi::refuse(const std::string& step) {
  std::lock_guard<std::mutex> l(lock_);
  // One step is held at a time: a later call replaces the earlier refusal.
  refused_ = step;
}

void FakeOpenNi::setModes(Sensor s, std::vector<VideoMode> modes) {
  std::lock_guard<std::mutex> l(lock_);
  // This changes what supportedModes reports; setMode does not check its mode against the list.
  sensor(s).modes = std::move(modes);
}

void FakeOpenNi::setInfo(DepthDevice::Info info) {
  std::lock_guard<std::mutex> l(lock_);
  info_ = std::move(info);
}

void FakeOpenNi::stall(bool stalled) {
  std::lock_guard<std::mutex> l(lock_);
  stalled_ = stalled;
}

void FakeOpenNi::setEndlessFrames(bool endless) {
  std::lock_guard<std::mutex> l(lock_);
  endlessFrames_ = endless;
}

void FakeOpenNi::pushFrame(Sensor s, FakeFrame frame) {
  std::lock_guard<std::mutex> l(lock_);
  sensor(s).queue.push_back(std::move(frame));
}

void FakeOpenNi::setExposure(std::optional<int> value) {
  std::lock_guard<std::mutex> l(lock_);
  exposure_ = value;
}

void FakeOpenNi::setGain(std::optional<int> value) {
  std::lock_guard<std::mutex> l(lock_);
  gain_ = value;
}

void FakeOpenNi::setAutoExposure(std::optional<bool> on) {
  std::lock_guard<std::mutex> l(lock_);
  autoExposure_ = on;
}

void FakeOpenNi::disconnect(const std::string& uri) {
  // The lock is held during the callbacks, so a removal on another thread waits until they are
  // done and the listener is not called afterwards. A callback must not add or remove listeners on
  // its own thread, as the mutex is not recursive.
  std::lock_guard<std::mutex> l(listenersLock_);
  for (DepthDevice::DisconnectListener* listener : listeners_) listener->onDeviceDisconnected(uri);
}

void FakeOpenNi::disconnectFromOwnThread(const std::string& uri) {
  std::lock_guard<std::mutex> l(threadsLock_);
  // The URI is captured by value because the caller's string may be gone when the thread runs.
  threads_.emplace_back([this, uri] { disconnect(uri); });
}

void FakeOpenNi::joinThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(threadsLock_);
    // The threads are moved out so that joining happens without the lock, and a second call finds
    // nothing left to join.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

int FakeOpenNi::liveInitialisations() const {
  std::lock_guard<std::mutex> l(lock_);
  // Counts devices that are initialised and not yet shut down, so 0 means that each initialisation
  // was paired.
  return initialisations_;
}

int FakeOpenNi::shutdowns() const {
  std::lock_guard<std::mutex> l(lock_);
  return shutdowns_;
}

int FakeOpenNi::devicesDestroyed() const {
  std::lock_guard<std::mutex> l(lock_);
  return devicesDestroyed_;
}

size_t FakeOpenNi::listenerCount() const {
  std::lock_guard<std::mutex> l(listenersLock_);
  return listeners_.size();
}

bool FakeOpenNi::streaming(Sensor s) const {
  std::lock_guard<std::mutex> l(lock_);
  return sensor(s).started;
}

bool FakeOpenNi::streamExists(Sensor s) const {
  std::lock_guard<std::mutex> l(lock_);
  return sensor(s).exists;
}

bool FakeOpenNi::deviceOpen() const {
  std::lock_guard<std::mutex> l(lock_);
  return deviceOpen_;
}

bool FakeOpenNi::closeRange() const {
  std::lock_guard<std::mutex> l(lock_);
  return closeRange_;
}

bool FakeOpenNi::registration() const {
  std::lock_guard<std::mutex> l(lock_);
  return registration_;
}

bool FakeOpenNi::sync() const {
  std::lock_guard<std::mutex> l(lock_);
  return sync_;
}

std::optional<DepthDevice::VideoMode> FakeOpenNi::mode(Sensor s) const {
  std::lock_guard<std::mutex> l(lock_);
  // Empty until setMode first succeeds for the sensor; destroying the stream does not clear it.
  return sensor(s).mode;
}

std::vector<int> FakeOpenNi::waitTimeouts() const {
  std::lock_guard<std::mutex> l(lock_);
  return waitTimeouts_;
}

std::optional<int> FakeOpenNi::exposure() const {
  std::lock_guard<std::mutex> l(lock_);
  return exposure_;
}

std::optional<int> FakeOpenNi::gain() const {
  std::lock_guard<std::mutex> l(lock_);
  return gain_;
}

std::optional<bool> FakeOpenNi::autoExposure() const {
  std::lock_guard<std::mutex> l(lock_);
  return autoExposure_;
}

std::optional<bool> FakeOpenNi::autoWhiteBalance() const {
  std::lock_guard<std::mutex> l(lock_);
  return autoWhiteBalance_;
}

FakeDepthDevice::FakeDepthDevice(std::shared_ptr<FakeOpenNi> fake) : fake_(std::move(fake)) {}

FakeDepthDevice::~FakeDepthDevice() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // The guard is released at the end of this body, before the member fake_ lets go, so the mutex
  // outlives it even if this is the fake's last owner.
  ++fake_->devicesDestroyed_;
}

bool FakeDepthDevice::initialize() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (fake_->refused("initialize")) {
    error_ = "Found no valid drivers";
    return false;
  }
  // Counted once per device however often it is called, to match the single decrement in shutdown.
  if (!initialised_) ++fake_->initialisations_;
  initialised_ = true;
  return true;
}

void FakeDepthDevice::shutdown() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // A repeated shutdown, or one without an initialisation, changes no counter.
  if (!initialised_) return;
  initialised_ = false;
  --fake_->initialisations_;
  ++fake_->shutdowns_;
}

// The text of the last failed initialize or openAny; a later success does not clear it.
std::string FakeDepthDevice::extendedError() { return error_; }

bool FakeDepthDevice::addDisconnectListener(DisconnectListener* listener) {
  {
    // The inner scope releases the state lock before the listener lock is taken, so the two are
    // not held together here.
    std::lock_guard<std::mutex> l(fake_->lock_);
    if (!initialised_ || fake_->refused("listener")) return false;
  }
  std::lock_guard<std::mutex> l(fake_->listenersLock_);
  auto& list = fake_->listeners_;
  // Adding a listener twice fails, so one disconnection calls it once.
  if (std::find(list.begin(), list.end(), listener) != list.end()) return false;
  list.push_back(listener);
  return true;
}

void FakeDepthDevice::removeDisconnectListener(DisconnectListener* listener) {
  std::lock_guard<std::mutex> l(fake_->listenersLock_);
  auto& list = fake_->listeners_;
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

bool FakeDepthDevice::openAny() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!initialised_ || fake_->refused("open")) {
    error_ = "\tDeviceOpen using default: no devices found\n";
    return false;
  }
  fake_->deviceOpen_ = true;
  return true;
}

DepthDevice::Info FakeDepthDevice::info() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  return fake_->info_;
}

void FakeDepthDevice::closeDevice() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // Streams are left as they are: one that was not destroyed still shows in streamExists after the
  // device is closed.
  fake_->deviceOpen_ = false;
}

bool FakeDepthDevice::setDepthColorSync(bool enabled) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->deviceOpen_ || fake_->refused("sync")) return false;
  fake_->sync_ = enabled;
  return true;
}

bool FakeDepthDevice::setRegistrationDepthToColor() {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->deviceOpen_ || fake_->refused("registration")) return false;
  fake_->registration_ = true;
  return true;
}

bool FakeDepthDevice::createStream(Sensor sensor) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  const bool depth = sensor == Sensor::Depth;
  if (!fake_->deviceOpen_ || fake_->refused(depth ? "createDepth" : "createColor")) return false;
  fake_->sensor(sensor).exists = true;
  return true;
}

void FakeDepthDevice::destroyStream(Sensor sensor) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  auto& s = fake_->sensor(sensor);
  // Stops the stream too, but its mode and queued frames remain for a stream created later.
  s.started = false;
  s.exists = false;
}

std::vector<DepthDevice::VideoMode> FakeDepthDevice::supportedModes(Sensor sensor) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  auto& s = fake_->sensor(sensor);
  return s.exists ? s.modes : std::vector<VideoMode>{};
}

bool FakeDepthDevice::setMode(Sensor sensor, const VideoMode& mode) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  auto& s = fake_->sensor(sensor);
  if (!s.exists || fake_->refused(sensor == Sensor::Depth ? "setDepthMode" : "setColorMode")) return false;
  s.mode = mode;
  // Rebuilt in the new size, with its time and index back at 0. This replaces the old pixels, so
  // an endless frame read earlier must no longer be used.
  s.endless = endlessFrame(mode, sensor);
  return true;
}

bool FakeDepthDevice::setCloseRange(bool enabled) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->depth_.exists || fake_->refused("closeRange")) return false;
  fake_->closeRange_ = enabled;
  return true;
}

bool FakeDepthDevice::start(Sensor sensor) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  auto& s = fake_->sensor(sensor);
  if (!s.exists || fake_->refused(sensor == Sensor::Depth ? "startDepth" : "startColor")) return false;
  s.started = true;
  // Covers a start without a mode, which gets 640 by 480. Otherwise the existing frame is kept, so
  // times run on after a stop and restart.
  if (s.endless.data.empty()) s.endless = endlessFrame(s.mode.value_or(VideoMode{640, 480, {}, 30}), sensor);
  return true;
}

void FakeDepthDevice::stop(Sensor sensor) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  fake_->sensor(sensor).started = false;
}

DepthDevice::WaitResult FakeDepthDevice::waitFor(Sensor sensor, int timeoutMs) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // Recorded before any check, so waits that end in an error or a time-out are listed too.
  fake_->waitTimeouts_.push_back(timeoutMs);
  auto& s = fake_->sensor(sensor);
  if (!s.started) return WaitResult::Error;
  // A stalled device is seen at once: the time-out asked for is recorded instead of waited out.
  if (fake_->stalled_) return WaitResult::Timeout;
  // The condition reads as (queue not empty or endless) ? Ready : Timeout. No frame is taken here;
  // readFrame does that.
  return !s.queue.empty() || fake_->endlessFrames_ ? WaitResult::Ready : WaitResult::Timeout;
}

bool FakeDepthDevice::readFrame(Sensor sensor, FrameView& frame) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  auto& s = fake_->sensor(sensor);
  // The device keeps the frame it took from the queue because the view only points into its
  // pixels. They stay valid until the next queued frame of the same sensor replaces them.
  FakeFrame& latest = sensor == Sensor::Depth ? latestDepth_ : latestColor_;
  if (!s.started || fake_->stalled_) return false;
  if (!s.queue.empty()) {
    latest = std::move(s.queue.front());
    s.queue.pop_front();
  } else if (fake_->endlessFrames_) {
    // Steps of 33333 microseconds make about 30 frames per second of device time, however fast the
    // caller reads.
    s.endless.timestampUs += 33333;
    ++s.endless.index;
    frame.data = s.endless.data.data();
    frame.dataSize = int(s.endless.data.size());
    frame.width = s.endless.width;
    frame.height = s.endless.height;
    frame.strideBytes = s.endless.strideBytes;
    frame.timestampUs = s.endless.timestampUs;
    frame.frameIndex = s.endless.index;
    return true;
  } else {
    return false;
  }
  frame.data = latest.data.data();
  frame.dataSize = int(latest.data.size());
  frame.width = latest.width;
  frame.height = latest.height;
  frame.strideBytes = latest.strideBytes;
  frame.timestampUs = latest.timestampUs;
  frame.frameIndex = latest.index;
  return true;
}

bool FakeDepthDevice::getExposure(int& value) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // Without a colour stream, or with the setting scripted as unreadable, the output is left
  // unwritten. The gain and auto exposure reads do the same.
  if (!fake_->color_.exists || !fake_->exposure_) return false;
  value = *fake_->exposure_;
  return true;
}

bool FakeDepthDevice::getGain(int& value) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->color_.exists || !fake_->gain_) return false;
  value = *fake_->gain_;
  return true;
}

bool FakeDepthDevice::getAutoExposure(bool& enabled) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->color_.exists || !fake_->autoExposure_) return false;
  enabled = *fake_->autoExposure_;
  return true;
}

bool FakeDepthDevice::setExposure(int value) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  // Both limits are accepted, and a refused value leaves the old one in force.
  if (!fake_->color_.exists || value < 0 || value > 1000) return false;
  fake_->exposure_ = value;
  return true;
}

bool FakeDepthDevice::setGain(int value) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->color_.exists || value < 0 || value > 10000) return false;
  fake_->gain_ = value;
  return true;
}

bool FakeDepthDevice::setAutoExposure(bool enabled) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->color_.exists) return false;
  // Just this flag changes. Exposure and white balance keep their values, so a caller that wants
  // them to follow has to set them itself.
  fake_->autoExposure_ = enabled;
  return true;
}

bool FakeDepthDevice::setAutoWhiteBalance(bool enabled) {
  std::lock_guard<std::mutex> l(fake_->lock_);
  if (!fake_->color_.exists) return false;
  fake_->autoWhiteBalance_ = enabled;
  return true;
}
