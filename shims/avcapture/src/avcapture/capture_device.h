// One opened camera: formats, streaming and controls. V4L2 devices and the scripted in-memory
// device implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "avcapture/pixel_format.h"

namespace avc {

// A frame as the camera delivered it. `data` is valid only inside the read callback.
struct RawFrame {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;  // YUYV rows; 0 for compressed frames
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t sequence = 0;
  int64_t timestampNs = 0;  // steady clock
};

enum class ReadStatus {
  Frame,    // the callback ran with a frame
  Timeout,  // no frame within the time asked (a stalled camera)
  Gone,     // the device disappeared; it will not deliver again
  Error,    // a broken frame was dropped or streaming failed; reading again may work
};

struct ControlRange {
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 0;
  int64_t def = 0;
};

class CaptureDevice {
public:
  virtual ~CaptureDevice() = default;

  virtual std::vector<FormatDesc> formats() const = 0;
  virtual FormatDesc currentFormat() const = 0;
  // Switches format (stops streaming first when running); false leaves the old format.
  virtual bool setFormat(const FormatDesc& format) = 0;

  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual bool isStreaming() const = 0;
  // Waits up to `timeoutMs` for the next frame and hands it to `consume`.
  virtual ReadStatus read(int timeoutMs, const std::function<void(const RawFrame&)>& consume) = 0;

  // V4L2 control ids (V4L2_CID_*). False when the device has no such control or refused it.
  virtual bool queryControl(uint32_t id, ControlRange& range) = 0;
  virtual bool getControl(uint32_t id, int32_t& value) = 0;
  virtual bool setControl(uint32_t id, int32_t value) = 0;
};

}  // namespace avc
