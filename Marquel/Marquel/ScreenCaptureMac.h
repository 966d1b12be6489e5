// The screen capturer: grabs the screen without the host's control panel, letterboxes it into
// the output size as 3-byte pixels and draws the pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "CursorImage.h"
#include "ScreenCaptureIFace.h"
#include "utils/smart_resize.h"

class _IBrevastStreamClock;

namespace qdImglib {

// One grab: 4-byte pixels (blue, green, red, pad) in contiguous rows, and the pointer position.
struct ScreenShot {
  std::vector<uint8_t> pixels;
  unsigned width = 0;
  unsigned height = 0;
  int cursorX = 0;
  int cursorY = 0;
};

// Where the pixels come from: the X server here; tests and benchmarks may supply their own.
class ScreenGrabber {
public:
  virtual ~ScreenGrabber() = default;
  virtual bool grab(ScreenShot& shot) = 0;
  // False once the source failed for good (the connection or the server broke).
  virtual bool good() const = 0;
};

// The default screen of the X display named by DISPLAY, leaving out the root child that holds
// `panelWindow` and every child above it; null without a display.
std::unique_ptr<ScreenGrabber> CreateX11ScreenGrabber(unsigned long panelWindow);

// Copies the first three bytes of every 4-byte source pixel.
void Convert32to24(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);

class CScreenCaptureMac : public ScreenCaptureIFace {
public:
  CScreenCaptureMac(_IBrevastStreamClock* clock, int panelWindowId, std::unique_ptr<ScreenGrabber> grabber);

  bool Init() override { return true; }
  void Run() override { running_ = false; }
  void Stop() override {}
  void SetSamplingRate(unsigned) override {}
  void setCaptureDimentions(unsigned width, unsigned height, bool flag) override;
  void setCaptureDepth(unsigned) override {}
  void SetCursorImage(std::unique_ptr<CursorImage> image) override { cursor_ = std::move(image); }
  bool ReadBuffer(uint8_t* dst, unsigned dstSize, int64_t* timeStamp, int64_t* index) override;
  CaptureType getType() override { return CAPTURE_BEST; }
  bool isStillGood() override { return grabber_ && grabber_->good(); }
  void GetLastFrameInfo(int64_t*, int64_t*) override {}

  // Bytes of one destination row: 3 a pixel, rounded up to 4.
  static uint64_t rowBytes(unsigned width) { return ((uint64_t(width) * 24 + 31) / 8) & ~uint64_t(3); }

private:
  int32_t depth_ = 32;
  unsigned outWidth_ = 10, outHeight_ = 10;
  unsigned srcWidth_ = 10, srcHeight_ = 10;
  std::unique_ptr<CursorImage> cursor_;
  int64_t lastCapture_ = 0;
  bool running_ = false;
  int64_t frameCounter_ = 0;
  _IBrevastStreamClock* clock_;
  vmo::SmartResize resize_;
  int panelWindowId_;
  std::vector<uint8_t> work_;
  std::unique_ptr<ScreenGrabber> grabber_;
  ScreenShot shot_;
  unsigned shortDestinations_ = 0;
};

}  // namespace qdImglib
