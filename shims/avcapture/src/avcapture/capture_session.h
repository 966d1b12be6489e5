// A capture session: one camera, pictures as BGRA at a chosen size, handed to a handler on the
// session's own capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "avcapture/capture_device.h"
#include "avcapture/device_info.h"

namespace avc {

// One picture, 4 bytes per pixel (blue, green, red, alpha 255); valid only during the handler call.
// Either whole at baseAddress, or (baseAddress null) converted a band of rows at a time as the
// handler reads it: convertRows(rowSource, y0, y1, out, stride) writes rows y0 .. y1 - 1 into `out`,
// rows `stride` bytes apart, and may run on several threads at once for different rows. A band of
// a few rows stays in the caches, where a whole BGRA picture would go out to memory and back.
// A banded sample may also offer its rows as packed BGR (3 bytes per pixel, alpha dropped, each
// row's pixels in reverse order when `mirror` is set): convertRowsBgr, same rules, the same colour
// bytes, for a reader that wants BGR and would otherwise write and read back the BGRA rows.
struct SampleBuffer {
  int width = 0;
  int height = 0;
  size_t bytesPerRow = 0;
  const uint8_t* baseAddress = nullptr;
  int64_t presentationTimeNs = 0;  // steady clock when the camera delivered it
  uint64_t sequence = 0;
  void (*convertRows)(const void* rowSource, int y0, int y1, uint8_t* out, size_t stride) = nullptr;
  const void* rowSource = nullptr;
  void (*convertRowsBgr)(const void* rowSource, int y0, int y1, uint8_t* out, size_t stride, bool mirror) = nullptr;
};

// A YUYV frame as a sample converted by bands of rows (rowSource is the frame, which must outlive
// the sample); false, the sample untouched, for another format or a broken frame.
bool BandedSample(const RawFrame& frame, SampleBuffer& sample);

class CaptureSession {
public:
  using SampleHandler = std::function<void(const SampleBuffer&)>;
  // Called once on the capture thread when the camera is lost; the session then stops delivering.
  using LossHandler = std::function<void()>;

  // `queueLabel` names the capture thread (cut to 15 characters, as Linux keeps).
  explicit CaptureSession(std::string queueLabel = "avc capture");
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Opens the device through the current provider. False, with a reason, when it cannot.
  bool addInput(const DeviceInfo& device, std::string* error = nullptr);
  // Pictures are delivered at this size: the camera's own format of that size when it has one,
  // else the nearest larger one scaled down (or the largest scaled up).
  void setOutput(int width, int height, SampleHandler handler, LossHandler onLoss = {});

  bool startRunning();
  void stopRunning();
  bool isRunning() const { return running_.load(); }
  bool hasInput() const { return device_ != nullptr; }
  // Frames the camera sent that could not be converted (broken data).
  uint64_t droppedFrames() const { return dropped_.load(); }

private:
  void loop();

  std::string label_;
  std::unique_ptr<CaptureDevice> device_;
  int outWidth_ = 0;
  int outHeight_ = 0;
  SampleHandler handler_;
  LossHandler onLoss_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> dropped_{0};
  std::mutex controlMutex_;  // start and stop from several threads
};

// The format a session asks the camera for, to deliver `width` x `height`.
std::optional<FormatDesc> ChooseSessionFormat(const std::vector<FormatDesc>& formats, int width, int height);

}  // namespace avc
