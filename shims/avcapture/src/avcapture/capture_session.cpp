// Capture session: a named capture thread that reads the camera, converts to BGRA and scales.
#include "avcapture/capture_session.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "avcapture/device_provider.h"
#include "avcapture/frame_convert.h"
#include "vmolog.h"

namespace avc {

namespace {
// Runs one camera on a capture thread and passes its frames to a handler at the output size.
// addInput and setOutput come first, in either order, since startRunning refuses to start without
// a device and a size. Control calls take controlMutex_; the capture thread does not, and watches
// running_ to know when to end. It can also end by itself, after a loss or an exception, and is
// then joined by a later call.
vmo::logapi::Logger gCaptureSessionLog("avcapture");
// How long one read waits; bounds how long stopRunning waits for the thread.
constexpr int kReadSliceMs = 100;
}  // namespace

// Tries the asked size first, then the smallest supported size that covers it, then the largest.
// If 1000x700 has no match among 640x480, 1280x720 and 1920x1080, 1280x720 is picked; for
// 2560x1440 it is 1920x1080.
std::optional<FormatDesc> ChooseSessionFormat(const std::vector<FormatDesc>& formats, int width, int height) {
  if (auto f = ChooseFormat(formats, width, height)) return f;
  std::optional<FormatDesc> cover, largest;
  for (const FormatDesc& f : formats) {
    if (!IsSupportedFourcc(f.fourcc)) continue;
    int64_t area = int64_t(f.width) * f.height;
    if (f.width >= width && f.height >= height && (!cover || area < int64_t(cover->width) * cover->height))
      cover = f;
    if (!largest || area > int64_t(largest->width) * largest->height) largest = f;
  }
  const auto& pick = cover ? cover : largest;
  if (!pick) return std::nullopt;
  // The pick settles only the size; ChooseFormat decides between the formats offered at it.
  return ChooseFormat(formats, pick->width, pick->height);
}

CaptureSession::CaptureSession(std::string queueLabel) : label_(std::move(queueLabel)) {}

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::addInput(const DeviceInfo& device, std::string* error) {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (running_) {
    if (error) *error = "the session is running";
    return false;
  }
  // This replaces the earlier device even when opening fails, so after a failure the session has
  // no input.
  device_ = CurrentProvider()->open(device);
  if (!device_) {
    if (error) *error = "cannot open capture device \"" + device.name + "\"";
    return false;
  }
  return true;
}

void CaptureSession::setOutput(int width, int height, SampleHandler handler, LossHandler onLoss) {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (running_) return;  // the capture thread reads these without a lock
  if (thread_.joinable()) thread_.join();  // it ended by itself after a loss
  outWidth_ = width;
  outHeight_ = height;
  handler_ = std::move(handler);
  onLoss_ = std::move(onLoss);
}

bool CaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (running_ || !device_ || outWidth_ <= 0 || outHeight_ <= 0 || outWidth_ > 8192 || outHeight_ > 8192)
    return false;
  if (thread_.joinable()) thread_.join();  // a thread that ended by itself after a loss
  auto fmt = ChooseSessionFormat(device_->formats(), outWidth_, outHeight_);
  if (!fmt || !device_->setFormat(*fmt) || !device_->start()) {
    VMOLOG(gCaptureSessionLog, 4, "cannot start capture at " << outWidth_ << "x" << outHeight_);
    return false;
  }
  // Set before the thread exists, or loop could read false and end at once.
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void CaptureSession::stopRunning() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  running_ = false;
  if (thread_.joinable()) {
    // A thread cannot join itself. The loop ends once the handler returns, and stopping the device
    // is left to a later call.
    if (thread_.get_id() == std::this_thread::get_id()) return;  // from the handler: joined later
    thread_.join();
  }
  // Comes after the join, so the device is not stopped in the middle of a read.
  if (device_) device_->stop();
}

void CaptureSession::loop() {
  // Linux limits thread names to 16 bytes with the terminator; a longer one would be refused.
  std::string name = label_.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), name.c_str());
  // An exception leaving a thread function would terminate the process, and this also covers those
  // thrown by the handlers.
  try {
    cv::Mat bgra, scaled;
    // Made once: this capture does not fit std::function's inline storage.
    const std::function<void(const RawFrame&)> onFrame = [&](const RawFrame& raw) {
      // A YUYV frame at the output size reaches the handler unconverted, to be converted by bands.
      if (raw.width == outWidth_ && raw.height == outHeight_) {
        SampleBuffer banded;
        if (BandedSample(raw, banded)) {
          if (handler_) handler_(banded);
          return;
        }
      }
      if (!ConvertToBgra(raw, bgra)) {
        ++dropped_;
        return;
      }
      const cv::Mat* out = &bgra;
      if (bgra.cols != outWidth_ || bgra.rows != outHeight_) {
        // Each axis scales on its own, so a 640x480 frame sent to 1280x720 is stretched.
        cv::resize(bgra, scaled, cv::Size(outWidth_, outHeight_), 0, 0, cv::INTER_AREA);
        out = &scaled;
      }
      SampleBuffer sample;
      sample.width = out->cols;
      sample.height = out->rows;
      sample.bytesPerRow = out->step[0];
      // Points into bgra or scaled, which the next frame reuses, so a handler must copy pixels it
      // wants to keep.
      sample.baseAddress = out->ptr<uint8_t>(0);
      sample.presentationTimeNs = raw.timestampNs;
      sample.sequence = raw.sequence;
      if (handler_) handler_(sample);
    };
    while (running_) {
      ReadStatus st = device_->read(kReadSliceMs, onFrame);
      if (st == ReadStatus::Gone) {
        VMOLOG(gCaptureSessionLog, 4, "capture device lost");
        running_ = false;
        if (onLoss_) onLoss_();
        break;
      }
      // Keeps a device that fails immediately from spinning the loop.
      if (st == ReadStatus::Error) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception& e) {
    VMOLOG(gCaptureSessionLog, 4, "capture thread stopped: " << e.what());
    running_ = false;
  } catch (...) {
    VMOLOG(gCaptureSessionLog, 4, "capture thread stopped");
    running_ = false;
  }
}

}  // namespace avc
