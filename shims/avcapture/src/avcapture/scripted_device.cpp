// In-memory cameras for tests: the script is a queue of pictures, raw bytes and stalls.
#include "avcapture/scripted_device.h"

#include <chrono>

#include <opencv2/imgproc.hpp>

#include "avcapture/frame_convert.h"

namespace avc {

// Plays cameras from memory. A test pushes pictures, raw bytes and stalls into a camera's queue,
// and an opened handle takes one event per read, encodes pictures in the current format and passes
// the frame to the consumer. The camera and its handle share state under the camera's mutex, and a
// condition variable wakes a waiting read when something is pushed or the camera disappears. The
// provider hands out at most one handle per camera at a time, and destroying the handle frees the
// camera for the next open.
ScriptedCamera::ScriptedCamera(std::string uniqueId, std::string name,
                               std::optional<std::pair<uint16_t, uint16_t>> usbIds,
                               std::vector<FormatDesc> formats)
    : formats_(std::move(formats)) {
  info_.uniqueId = std::move(uniqueId);
  info_.name = std::move(name);
  if (usbIds) {
    info_.hasUsbIds = true;
    info_.vendorId = usbIds->first;
    info_.productId = usbIds->second;
  }
  // A list without a supported format yields nothing here, and current_ keeps its initial value.
  if (auto f = DefaultFormat(formats_)) current_ = *f;
}

void ScriptedCamera::pushFrame(const cv::Mat& bgr) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copying a cv::Mat only shares its pixels; the clone lets the caller draw over its picture
  // while this one waits in the queue.
  events_.push_back({Event::Picture, bgr.clone(), {}});
  cv_.notify_all();
}

void ScriptedCamera::pushRaw(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({Event::Raw, {}, std::move(bytes)});
  cv_.notify_all();
}

void ScriptedCamera::pushStall() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({Event::Stall, {}, {}});
  cv_.notify_all();
}

void ScriptedCamera::disappear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Wakes a waiting read, which then reports Gone even if events are still queued.
  gone_ = true;
  cv_.notify_all();
}

void ScriptedCamera::addControl(uint32_t id, ControlRange range, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_[id] = {range, value};
}

std::optional<int32_t> ScriptedCamera::control(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end()) return std::nullopt;
  return it->second.value;
}

bool ScriptedCamera::gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}
bool ScriptedCamera::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}
bool ScriptedCamera::isStreaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streaming_;
}
FormatDesc ScriptedCamera::currentFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}
size_t ScriptedCamera::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}
uint64_t ScriptedCamera::framesDelivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts events taken for delivery, so a picture that then fails to encode is included, while a
  // stall is not.
  return sequence_;
}

// The opened side of a scripted camera; one at a time, as a busy V4L2 node refuses a second user.
class ScriptedDeviceHandle : public CaptureDevice {
public:
  explicit ScriptedDeviceHandle(std::shared_ptr<ScriptedCamera> cam) : cam_(std::move(cam)) {}
  // Gives back the open_ flag that ScriptedProvider::open took; without this the camera would
  // refuse every later open.
  ~ScriptedDeviceHandle() override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    cam_->open_ = false;
    cam_->streaming_ = false;
  }

  std::vector<FormatDesc> formats() const override { return cam_->formats_; }
  FormatDesc currentFormat() const override { return cam_->currentFormat(); }

  bool setFormat(const FormatDesc& format) override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    for (const FormatDesc& f : cam_->formats_) {
      if (f.fourcc == format.fourcc && f.width == format.width && f.height == format.height) {
        // Stores the camera's own entry, so maxFps comes from its list and the caller's value is
        // ignored.
        cam_->current_ = f;
        return true;
      }
    }
    return false;
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    if (cam_->gone_) return false;
    cam_->streaming_ = true;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    cam_->streaming_ = false;
  }
  bool isStreaming() const override { return cam_->isStreaming(); }

  // Takes one event under the lock, then encodes and delivers it with the lock released, so a test
  // can keep pushing and the consumer can call the camera's locking methods without deadlock.
  ReadStatus read(int timeoutMs, const std::function<void(const RawFrame&)>& consume) override {
    ScriptedCamera::Event ev;
    FormatDesc fmt;
    uint64_t seq;
    {
      std::unique_lock<std::mutex> lock(cam_->mutex_);
      if (cam_->gone_) return ReadStatus::Gone;
      cam_->streaming_ = true;
      // The predicate also covers events pushed before the wait and spurious wakeups. A negative
      // timeout counts as 0, a poll that does not block.
      cam_->cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [&] { return cam_->gone_ || !cam_->events_.empty(); });
      if (cam_->gone_) return ReadStatus::Gone;
      if (cam_->events_.empty()) return ReadStatus::Timeout;
      ev = std::move(cam_->events_.front());
      cam_->events_.pop_front();
      // A stall uses up one read and reports Timeout at once, without sitting out the rest of
      // timeoutMs.
      if (ev.kind == ScriptedCamera::Event::Stall) return ReadStatus::Timeout;
      // Format and number are copied under the lock, so a setFormat during encoding cannot change
      // this frame halfway.
      fmt = cam_->current_;
      seq = cam_->sequence_++;
    }
    RawFrame f;
    f.fourcc = fmt.fourcc;
    f.width = fmt.width;
    f.height = fmt.height;
    f.sequence = seq;
    f.timestampNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (ev.kind == ScriptedCamera::Event::Picture) {
      cv::Mat pic = ev.picture;
      if (pic.cols != fmt.width || pic.rows != fmt.height) cv::resize(ev.picture, pic, cv::Size(fmt.width, fmt.height));
      bool ok = fmt.fourcc == kFourccYuyv ? EncodeYuyv(pic, buffer_) : EncodeMjpeg(pic, buffer_);
      // The event is already off the queue, so a failed picture is lost rather than retried; YUYV
      // fails this way for an odd width or height.
      if (!ok) return ReadStatus::Error;
    } else {
      // Raw bytes go out unchecked under the current format's code and size, which lets a test
      // deliver a short or corrupt frame.
      buffer_ = std::move(ev.bytes);
    }
    f.bytesPerLine = fmt.fourcc == kFourccYuyv ? fmt.width * 2 : 0;
    // The frame points into the handle's buffer, which the next read that delivers a frame
    // overwrites; a consumer that needs the bytes longer must copy them.
    f.data = buffer_.data();
    f.size = buffer_.size();
    consume(f);
    return ReadStatus::Frame;
  }

  bool queryControl(uint32_t id, ControlRange& range) override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    auto it = cam_->controls_.find(id);
    if (cam_->gone_ || it == cam_->controls_.end()) return false;
    range = it->second.range;
    return true;
  }
  bool getControl(uint32_t id, int32_t& value) override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    auto it = cam_->controls_.find(id);
    if (cam_->gone_ || it == cam_->controls_.end()) return false;
    value = it->second.value;
    return true;
  }
  bool setControl(uint32_t id, int32_t value) override {
    std::lock_guard<std::mutex> lock(cam_->mutex_);
    auto it = cam_->controls_.find(id);
    if (cam_->gone_ || it == cam_->controls_.end()) return false;
    const ControlRange& r = it->second.range;
    // Drivers refuse values outside the range (ERANGE) rather than clamping them.
    if (value < r.min || value > r.max) return false;
    it->second.value = value;
    return true;
  }

private:
  std::shared_ptr<ScriptedCamera> cam_;
  std::vector<uint8_t> buffer_;
};

std::shared_ptr<ScriptedCamera> ScriptedProvider::add(const std::string& name,
                                                      std::optional<std::pair<uint16_t, uint16_t>> usbIds,
                                                      std::vector<FormatDesc> formats) {
  // The default rates make the choice predictable: at each size ChooseFormat takes MJPEG, as 30
  // exceeds 10 by more than 0.5, so a new camera starts at 1280x720 MJPEG.
  if (formats.empty()) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 480}, std::pair{640, 360}}) {
      formats.push_back({kFourccYuyv, w, h, 10});
      formats.push_back({kFourccMjpeg, w, h, 30});
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Cameras are appended here and a gone one is skipped by list rather than erased, so the count
  // gives a fresh id: scripted:0, then scripted:1.
  auto cam = std::make_shared<ScriptedCamera>("scripted:" + std::to_string(cameras_.size()), name, usbIds,
                                              std::move(formats));
  cameras_.push_back(cam);
  return cam;
}

bool ScriptedProvider::list(std::vector<DeviceInfo>& out) {
  out.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& cam : cameras_)
    if (!cam->gone()) out.push_back(cam->info());
  // The failure lasts for one call, and out is filled all the same, as the provider's contract
  // allows.
  bool ok = !failNextList_;
  failNextList_ = false;
  return ok;
}

std::unique_ptr<CaptureDevice> ScriptedProvider::open(const DeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& cam : cameras_) {
    if (cam->info().uniqueId != device.uniqueId) continue;
    // The provider's mutex is taken before the camera's, the same order as in list. Testing and
    // setting open_ under one lock keeps two callers from both getting a handle.
    std::lock_guard<std::mutex> camLock(cam->mutex_);
    if (cam->gone_ || cam->open_) return nullptr;
    cam->open_ = true;
    return std::make_unique<ScriptedDeviceHandle>(cam);
  }
  return nullptr;
}

}  // namespace avc
