// The screen capturer behind the screen capture input.
#pragma once

#include <cstdint>
#include <memory>

namespace qdImglib {

enum CaptureType : int32_t { CAPTURE_BEST = 0, CAPTURE_GDI = 1, CAPTURE_DXGI = 2 };
// "Best", "GDI", "DXGI"; "Invalid" for any other value.
const char* CaptureTypeStr(int32_t type);

class CursorImage;

class ScreenCaptureIFace {
public:
  virtual bool Init() = 0;
  virtual void Run() = 0;
  virtual void Stop() = 0;
  virtual void SetSamplingRate(unsigned ms) = 0;
  virtual void setCaptureDimentions(unsigned width, unsigned height, bool flag) = 0;
  virtual void setCaptureDepth(unsigned bits) = 0;
  virtual void SetCursorImage(std::unique_ptr<CursorImage> image) = 0;
  // One capture as 3-byte pixels in rows of (width x 3 rounded up to 4) bytes; false when the
  // capture fails or dstSize cannot hold the picture.
  virtual bool ReadBuffer(uint8_t* dst, unsigned dstSize, int64_t* timeStamp, int64_t* index) = 0;
  virtual CaptureType getType() = 0;
  virtual bool isStillGood() = 0;
  virtual void GetLastFrameInfo(int64_t* timeStamp, int64_t* index) = 0;
  virtual ~ScreenCaptureIFace() = default;
};

}  // namespace qdImglib
