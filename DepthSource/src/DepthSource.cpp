// DepthSource: opening the depth and colour streams, grabbing registered frames, names and settings.
#include "DepthSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/utf8.h"
#include "vmolog.h"

#ifndef TESSIVO_OPENNI2_DRIVERS_DIR
#error "TESSIVO_OPENNI2_DRIVERS_DIR must name OpenNI2's drivers folder"
#endif

namespace {

// Brings up a depth camera through DepthDevice and copies its colour and depth images into frames
// the caller supplies. The public open calls settle the size and drivers folder, then openDevice
// runs the device steps in a fixed order and sets connected_ last. After that, update waits for
// one image of each kind, checks both and only then writes the caller's planes. close undoes an
// opening, complete or partial, guided by listening_ and initialised_. A disconnection arrives on
// another thread and only clears connected_; the device itself stays up until close or the next
// open.
vmo::logapi::Logger gDepthSourceLog("DepthSource");

using Sensor = DepthDevice::Sensor;

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kFrameTimeoutMs = 1000;
// Reported for both axes of both images; the device is not asked for it.
constexpr float kFocalLength = 600.0f;

// A relative path fails even when the folder exists, as its meaning would change with the working
// directory. The emptiness test must come before path[0]. stat follows links, so a link to a
// folder passes.
bool isFolder(const std::string& path) {
  struct stat st{};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// OpenNI2 reads the variable while it initialises; setting it again from a worker would race with
// readers of the environment, so it is set once per process.
void pointOpenNiAtDrivers(const std::string& folder) {
  static std::once_flag once;
  // The first folder passed here stays in force for the whole process, also for later cameras. The
  // final 1 replaces a value that is already in the environment.
  std::call_once(once, [&folder] { ::setenv("OPENNI2_DRIVERS_PATH", folder.c_str(), 1); });
}

// A missing plane fails here through its null data, so callers need no separate null test.
bool planeIs(const vmo::ICameraFrame::BufferRef& ref, int width, int height, int bytesPerPixel, int bytesPerChannel) {
  return ref.data && ref.width == width && ref.height == height && ref.bytesPerPixel == bytesPerPixel &&
         ref.bytesPerChannel == bytesPerChannel;
}

// A device frame holds the opened size with whole rows inside its data.
bool frameHolds(const DepthDevice::FrameView& f, int width, int height, int bytesPerPixel) {
  // height must be at least 1 because the size sum below uses height - 1.
  if (!f.data || f.width != width || f.height != height || height < 1) return false;
  // The last row needs no padding after it. For 640x480 at 3 bytes a pixel, row is 1920; with a
  // stride of 2048 the data must hold 2048 * 479 + 1920 = 982912 bytes, not 2048 * 480. The 64-bit
  // arithmetic keeps the product from overflowing int.
  const int64_t row = int64_t(width) * bytesPerPixel;
  return f.strideBytes >= row && int64_t(f.strideBytes) * (height - 1) + row <= int64_t(f.dataSize);
}

// The library's error text, without the tabs and line ends it comes wrapped in.
std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  // For text made only of blanks the loop above has already emptied the string, and this erases an
  // empty range.
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  return text;
}

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Takes ownership of the device but does not touch it; a null device is accepted here and makes
// open return -1.
DepthSource::DepthSource(std::unique_ptr<DepthDevice> device, std::string driversFolder)
    : device_(std::move(device)), driversFolder_(std::move(driversFolder)) {}

DepthSource::~DepthSource() {
  // A camera dropped without Destroy must still leave the library's listener list.
  if (listening_ || initialised_) close();
}

std::string DepthSource::DefaultDriversFolder() { return TESSIVO_OPENNI2_DRIVERS_DIR; }

// Ends the object's life, so it must have been created with new and the pointer is dead once this
// returns.
void DepthSource::Destroy() {
  close();
  delete this;
}

int DepthSource::open(const char* /*path*/, int width, int height) {
  // One zero replaces both sizes, so 640x0 becomes 640x480. A negative size passes through and
  // gets the same default in the other overload, without this log line.
  if (width == 0 || height == 0) {
    VMOLOG(gDepthSourceLog, 0, "Using default dimensions of 640x480");
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  return open(width, height);
}

int DepthSource::open(int width, int height) {
  // A camera that lost its device has connected_ false, so it gets past this test and can be
  // opened again without an explicit close.
  if (connected_ && enabled_) {
    VMOLOG(gDepthSourceLog, 4, "Camera is already opened");
    return -1;
  }
  // Clears what an earlier failed or disconnected opening left behind, so openDevice starts with
  // no listener, streams or initialisation of its own.
  close();
  if (!device_) return -1;

  // The drivers folder stands in for the application bundle's resources folder. OpenNI2 loads every
  // library there, so only the absolute system folder fixed at build time will do.
  if (!isFolder(driversFolder_)) {
    VMOLOG(gDepthSourceLog, 4, "Unable to find bundle dir for some reason..");
    return -1;
  }
  pointOpenNiAtDrivers(driversFolder_);

  frameNumber_ = 0;
  if (width < 1 || height < 1) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  // Checked before openDevice, so a refused size such as 1280x720 never initialises OpenNI2.
  if (!((width == 640 && height == 480) || (width == 320 && height == 240))) {
    VMOLOG(gDepthSourceLog, 4, "Not supported resolution");
    return -1;
  }
  return openDevice(width, height);
}

// Each step relies on the ones before it: streams need an open device, and modes are chosen before
// the streams start. A failure returns -1 without cleaning up; the next close, whether called
// directly, by open, by Destroy or by the destructor, takes down what was reached.
int DepthSource::openDevice(int width, int height) {
  auto fail = [](const std::string& message) {
    VMOLOG(gDepthSourceLog, 4, message);
    return -1;
  };

  if (!device_->initialize()) return fail("OpenNI failed to initialize: " + trimmed(device_->extendedError()));
  // Set straight after the step it records, so that close shuts the library down even when the
  // very next step is refused.
  initialised_ = true;

  if (!device_->addDisconnectListener(this)) return fail("Failed to set connect/disconnect callbacks");
  listening_ = true;

  if (!device_->openAny()) return fail("Unable to open device: " + trimmed(device_->extendedError()));
  info_ = device_->info();
  {
    // Until this assignment listenedUri_ is empty and onDeviceDisconnected ignores each event it
    // gets.
    std::lock_guard<std::mutex> lock(uriLock_);
    listenedUri_ = info_.uri;
  }

  if (!device_->setDepthColorSync(true)) return fail("Unable to enable depth-color sync");
  if (!device_->createStream(Sensor::Depth)) return fail("Unable to create depth stream");
  if (!device_->createStream(Sensor::Color)) return fail("Unable to create color stream");

  depthWidth_ = width;
  depthHeight_ = height;
  if (!selectMode(Sensor::Depth, DepthDevice::PixelFormat::Depth1mm, width, height, nullptr,
                  "Failed to find a supported depth mode"))
    return -1;
  if (!device_->setCloseRange(true)) return fail("Failed to set close range mode");

  colorWidth_ = width;
  colorHeight_ = height;
  if (!selectMode(Sensor::Color, DepthDevice::PixelFormat::Rgb888, width, height, "Failed to set color video mode",
                  "Failed to find a supported color mode"))
    return -1;

  if (!device_->setRegistrationDepthToColor()) return fail("Failed to set image registration mode");

  if (!device_->start(Sensor::Depth)) {
    device_->destroyStream(Sensor::Depth);
    return fail("Unable to start depth stream");
  }
  if (!device_->start(Sensor::Color)) {
    device_->destroyStream(Sensor::Color);
    return fail("Unable to start color stream");
  }

  // Row-major tables that give each pixel its own coordinates: at width 640 the pixel x = 5, y = 2
  // has index 2 * 640 + 5 = 1285, where xTable_ holds 5 and yTable_ holds 2. The largest value,
  // 639, fits in int16_t.
  const size_t pixels = size_t(width) * size_t(height);
  xTable_.resize(pixels);
  yTable_.resize(pixels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      xTable_[size_t(y) * width + x] = int16_t(x);
      yTable_[size_t(y) * width + x] = int16_t(y);
    }
  }
  // -1 marks that no colour frame has been seen, so frame numbering restarts with each opening.
  firstColorTime_ = -1;

  // A device that opens but never delivers must not hang the caller.
  if (device_->waitFor(Sensor::Color, kFirstFrameTimeoutMs) != DepthDevice::WaitResult::Ready)
    return fail("No color frame from the device");
  // This wait starts only after colour was ready, so the two together can hold the caller for up
  // to 6 seconds.
  if (device_->waitFor(Sensor::Depth, kFirstFrameTimeoutMs) != DepthDevice::WaitResult::Ready)
    return fail("No depth frame from the device");

  enabled_ = true;
  connected_ = true;
  return 0;
}

// Takes the first listed mode whose size and format match exactly; the frame rate is not compared.
// If the device refuses that mode, later matches are not tried. A null setFailure makes that
// refusal silent, as openDevice does for depth.
bool DepthSource::selectMode(Sensor sensor, DepthDevice::PixelFormat format, int width, int height,
                             const char* setFailure, const char* noneFits) {
  const std::vector<DepthDevice::VideoMode> modes = device_->supportedModes(sensor);
  if (modes.empty()) return true;  // the stream keeps the mode it has
  for (const DepthDevice::VideoMode& mode : modes) {
    if (mode.width != width || mode.height != height || mode.format != format) continue;
    if (device_->setMode(sensor, mode)) return true;
    if (setFailure) VMOLOG(gDepthSourceLog, 4, setFailure);
    return false;
  }
  VMOLOG(gDepthSourceLog, 4, noneFits);
  return false;
}

// Can be called at any time and repeatedly, since the flags skip work already undone. The order
// matters: the listener goes first, then streams are stopped and destroyed before the device they
// belong to is closed, and the library is shut down last.
void DepthSource::close() {
  VMOLOG(gDepthSourceLog, 0, "DepthSource::close()");
  if (listening_) {
    // Once removed the library never calls this object again, so it may be freed.
    device_->removeDisconnectListener(this);
    listening_ = false;
  }
  {
    // Taken only after the removal. Disconnections are delivered with the relay's list lock held
    // and then take uriLock_, so holding uriLock_ while removing the listener could deadlock.
    std::lock_guard<std::mutex> lock(uriLock_);
    listenedUri_.clear();
  }
  if (initialised_) {
    device_->stop(Sensor::Color);
    device_->stop(Sensor::Depth);
    device_->destroyStream(Sensor::Depth);
    device_->destroyStream(Sensor::Color);
    device_->closeDevice();
    device_->shutdown();
    initialised_ = false;
  }
  if (enabled_) {
    xTable_ = {};
    yTable_ = {};
    enabled_ = false;
  }
  connected_ = false;
}

// Only flips a flag, because it runs while the relay holds its list lock: calling close here would
// ask for the same lock again through the removal and never return.
void DepthSource::onDeviceDisconnected(const std::string& uri) {
  {
    std::lock_guard<std::mutex> lock(uriLock_);
    if (listenedUri_.empty() || uri != listenedUri_) return;
  }
  VMOLOG(gDepthSourceLog, 0, "DepthSource disconnected");
  connected_ = false;
}

// update writes tightly packed rows without further bounds checks, so this must pass first. Colour
// needs 3 one-byte channels per pixel; x, y and depth each need a single 16-bit value.
bool DepthSource::framePlanesFit(vmo::ICameraFrame* frame) const {
  using BT = vmo::ICameraFrame::BufferType;
  return planeIs(frame->GetBufferRef(BT::BUFFER_BGR), colorWidth_, colorHeight_, 3, 1) &&
         planeIs(frame->GetBufferRef(BT::BUFFER_X), depthWidth_, depthHeight_, 2, 2) &&
         planeIs(frame->GetBufferRef(BT::BUFFER_Y), depthWidth_, depthHeight_, 2, 2) &&
         planeIs(frame->GetBufferRef(BT::BUFFER_Z), depthWidth_, depthHeight_, 2, 2);
}

// Returns -2 when the device is gone or delivers no usable image, and -1 when the frame or the
// camera's state is unsuitable. The frame is checked before waiting, and both images before the
// first write, so a failed call leaves the caller's planes as they were.
int DepthSource::update(vmo::ICameraFrame* frame) {
  using BT = vmo::ICameraFrame::BufferType;
  using PT = vmo::ICameraFrame::PropertyType;
  if (!frame) return -1;
  // Only the legacy depth frame has the x and y tables.
  if (!frame->GetBufferRef(BT::BUFFER_X).data || !frame->GetBufferRef(BT::BUFFER_Y).data) return -1;
  if (!connected_) return -2;
  if (!enabled_) return -1;
  if (!framePlanesFit(frame)) return -1;

  DepthDevice::FrameView color, depth;
  // Each wait has its own limit, so one call can block for about 2 seconds when colour arrives
  // late and depth never does.
  if (device_->waitFor(Sensor::Color, kFrameTimeoutMs) != DepthDevice::WaitResult::Ready) return -2;
  if (!device_->readFrame(Sensor::Color, color)) return -2;
  if (device_->waitFor(Sensor::Depth, kFrameTimeoutMs) != DepthDevice::WaitResult::Ready) return -2;
  if (!device_->readFrame(Sensor::Depth, depth)) return -2;
  if (!frameHolds(color, colorWidth_, colorHeight_, 3) || !frameHolds(depth, depthWidth_, depthHeight_, 2)) return -2;

  // Microseconds become whole milliseconds, so 33366 turns into 33. These are the device's times,
  // while now comes from the host's steady clock; the two are not comparable.
  const int64_t colorTime = int64_t(color.timestampUs / 1000);
  const int64_t depthTime = int64_t(depth.timestampUs / 1000);
  const int64_t now = steadyMs();

  const cv::Mat rgb(colorHeight_, colorWidth_, CV_8UC3, const_cast<uint8_t*>(color.data), size_t(color.strideBytes));
  // Wraps the caller's plane without a copy. cvtColor keeps a destination that already has the
  // right size and type, so the result lands directly in the frame.
  cv::Mat bgr(colorHeight_, colorWidth_, CV_8UC3, frame->GetBufferRef(BT::BUFFER_BGR).data);
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);

  const size_t tableBytes = xTable_.size() * sizeof(int16_t);
  std::memcpy(frame->GetBufferRef(BT::BUFFER_X).data, xTable_.data(), tableBytes);
  std::memcpy(frame->GetBufferRef(BT::BUFFER_Y).data, yTable_.data(), tableBytes);
  uint8_t* depthOut = frame->GetBufferRef(BT::BUFFER_Z).data;
  const size_t depthRow = size_t(depthWidth_) * 2;
  // Copied row by row because the device's stride may exceed the packed row; at width 640, output
  // row y starts at byte y * 1280.
  for (int y = 0; y < depthHeight_; ++y)
    std::memcpy(depthOut + size_t(y) * depthRow, depth.data + size_t(y) * size_t(depth.strideBytes), depthRow);

  // The frame number counts 30-per-second periods since the first colour frame.
  if (firstColorTime_ == -1) {
    firstColorTime_ = colorTime;
  } else if (colorTime > firstColorTime_) {
    // 100 ms after the first colour frame gives 3, and 33 ms gives 0.99, which floors to 0.
    // Numbers can therefore repeat or skip. A colour time not later than the first leaves the
    // previous number in place.
    frameNumber_ = int64_t(std::floor(double(colorTime - firstColorTime_) * 30.0 / 1000.0));
  }

  frame->SetProperty(PT::PROP_TIMESTAMP, now);
  frame->SetProperty(PT::PROP_COLOR_TIMESTAMP, colorTime);
  frame->SetProperty(PT::PROP_DEPTH_TIMESTAMP, depthTime);
  frame->SetProperty(PT::PROP_FRAME_INDEX, frameNumber_);
  frame->SetProperty(PT::PROP_COLOR_FRAME_NUMBER, color.frameIndex);
  frame->SetProperty(PT::PROP_DEPTH_FRAME_NUMBER, depth.frameIndex);
  return 0;
}

int DepthSource::getName(wchar_t* buffer, int length) {
  // The name is written with at most length - 2 characters, so shorter buffers get nothing.
  if (!enabled_ || !buffer || length < 2) return -1;
  // Two places are kept back for the terminators written below. With length 10 at most 8
  // characters are copied; with length 2 the result is an empty string.
  const size_t room = size_t(length) - 2;
  std::wstring text = vmo::text::DecodeUtf8(info_.vendor, room);
  text += L'_';
  text += vmo::text::DecodeUtf8(info_.uri, room);
  text += L'_';
  text += vmo::text::DecodeUtf8(info_.name, room);
  const size_t n = std::min(text.size(), room);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  buffer[length - 1] = L'\0';
  return 0;
}

int DepthSource::getUV(short x, short y, short /*z*/, int& u, int& v) {
  // Depth is registered to colour, so a depth pixel sits at the same colour pixel.
  if (!enabled_) return -1;
  u = x;
  v = y;
  return 0;
}

int DepthSource::getFocalLength_Depth(float* fx, float* fy) {
  if (!enabled_ || !fx || !fy) return -1;
  *fx = kFocalLength;
  *fy = kFocalLength;
  return 0;
}

int DepthSource::getFocalLength_Color(float* fx, float* fy) { return getFocalLength_Depth(fx, fy); }

// value is written only on success, and the two mode flags are left untouched.
bool DepthSource::GetCameraProp(CameraProp prop, int& value, bool& /*autoMode*/, bool& /*manualMode*/) {
  bool ok = false;
  int read = 0;
  switch (prop) {
    case CAMERA_PROP_EXPOSURE:
      ok = device_ && device_->getExposure(read);
      break;
    case CAMERA_PROP_GAIN:
      ok = device_ && device_->getGain(read);
      break;
    case CAMERA_PROP_AUTO_EXPOSURE: {
      bool on = false;
      ok = device_ && device_->getAutoExposure(on);
      read = on ? 1 : 0;
      break;
    }
    case CAMERA_PROP_DESIRED_VALUE:
      // Answered without the device; the same 220 is the default that GetRangeCameraProp reports.
      ok = true;
      read = 220;
      break;
    default:
      break;
  }
  if (!ok) {
    VMOLOG(gDepthSourceLog, 4, "failed getting prop: " << int(prop));
    return false;
  }
  value = read;
  return true;
}

bool DepthSource::SetCameraProp(CameraProp prop, int value, bool /*autoMode*/, bool /*manualMode*/) {
  bool ok = false;
  if (device_) {
    switch (prop) {
      case CAMERA_PROP_EXPOSURE:
        ok = device_->setExposure(value);
        break;
      case CAMERA_PROP_GAIN:
        ok = device_->setGain(value);
        break;
      case CAMERA_PROP_AUTO_EXPOSURE: {
        // One switch drives both automatic controls, but only the auto exposure call decides the
        // returned result.
        const bool on = value != 0;
        device_->setAutoWhiteBalance(on);
        ok = device_->setAutoExposure(on);
        if (on) device_->setExposure(0);
        break;
      }
      default:
        break;
    }
  }
  if (!ok) VMOLOG(gDepthSourceLog, 4, "Failed setting camera prop: " << int(prop) << " with value: " << value);
  return ok;
}

// The ranges are constants, so this works without an open device. A property with no range, such
// as auto exposure, returns false and leaves the outputs unchanged.
bool DepthSource::GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& /*autoMode*/,
                                     bool& /*manualMode*/) {
  auto put = [&](int lo, int hi, int st, int df) {
    min = lo;
    max = hi;
    step = st;
    def = df;
    return true;
  };
  switch (prop) {
    case CAMERA_PROP_EXPOSURE:
      return put(1, 33, 1, 33);
    case CAMERA_PROP_GAIN:
      return put(100, 1000, 1, 500);
    case CAMERA_PROP_DESIRED_VALUE:
      return put(0, 500, 1, 220);
    default:
      VMOLOG(gDepthSourceLog, 4, "failed getting prop: " << int(prop) << " range");
      return false;
  }
}
