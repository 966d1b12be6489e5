// Screen capture: letterbox, 32-to-24 conversion and pointer.
#include "ScreenCaptureMac.h"

#include <algorithm>
#include <cstring>

#include "clockUtil.h"
#include "vmolog.h"

namespace qdImglib {

namespace {
// Turns a grabbed screen into a 3-byte picture of the requested size with the pointer drawn in.
// ReadBuffer grabs into shot_, resizes into work_, packs that into the caller's buffer and draws
// the pointer last, on the finished pixels. setCaptureDimentions sizes work_ for the resize, so
// output size and buffer must change together.
vmo::logapi::Logger gScreenCaptureMacLog("ScreenCaptureInput");
}

const char* CaptureTypeStr(int32_t type) {
  static const char* const kNames[] = {"Best", "GDI", "DXGI", "Invalid"};
  return type >= 0 && type < 3 ? kNames[type] : kNames[3];
}

// The separate strides let rows carry padding, which is neither read nor written.
void Convert32to24(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + int64_t(r) * srcStride;
    uint8_t* d = dst + int64_t(r) * dstStride;
    for (int c = 0; c < width; ++c, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

CScreenCaptureMac::CScreenCaptureMac(_IBrevastStreamClock* clock, int panelWindowId,
                                     std::unique_ptr<ScreenGrabber> grabber)
    : clock_(clock), panelWindowId_(panelWindowId), grabber_(std::move(grabber)) {
  // Gives work_ a size matching the output from the start, so ReadBuffer works before the first
  // outside call.
  setCaptureDimentions(10, 10, true);
}

void CScreenCaptureMac::setCaptureDimentions(unsigned width, unsigned height, bool) {
  outWidth_ = width;
  outHeight_ = height;
  work_.assign(size_t(width) * size_t(height) * 4, 0);
}

bool CScreenCaptureMac::ReadBuffer(uint8_t* dst, unsigned dstSize, int64_t* timeStamp, int64_t* index) {
  if (!dst || !timeStamp || !index || outWidth_ == 0 || outHeight_ == 0) return false;
  // A width of 10 needs 30 bytes and gets 32.
  const uint64_t row = rowBytes(outWidth_);
  // The caller's room must hold every row; checked before anything is grabbed or written.
  if (row * outHeight_ > dstSize) {
    if (shortDestinations_++ % 16 == 0)
      VMOLOG(gScreenCaptureMacLog, 3, "ReadBuffer: " << dstSize << " bytes cannot hold " << outHeight_ << " rows of " << row);
    return false;
  }
  if (!grabber_ || !grabber_->grab(shot_)) return false;
  // The resize reads width x height x 4 bytes, so a grab with fewer pixels is turned away first.
  if (shot_.pixels.size() < uint64_t(shot_.width) * shot_.height * 4) return false;

  // Taken after the grab. A resize that fails further down still uses up a frame index.
  const int64_t now = int64_t(clockUtil::now());
  lastCapture_ = now;
  *timeStamp = now;
  *index = frameCounter_++;
  srcWidth_ = shot_.width;
  srcHeight_ = shot_.height;
  // A pointer outside the screen is pulled to its edge: negative positions become 0, larger ones
  // the width.
  const unsigned cx = std::min<unsigned>(srcWidth_, unsigned(std::max(0, shot_.cursorX)));
  const unsigned cy = std::min<unsigned>(srcHeight_, unsigned(std::max(0, shot_.cursorY)));

  if (!resize_.Resize(shot_.pixels.data(), srcWidth_, srcHeight_, work_.data(), outWidth_, outHeight_, 4))
    return false;
  Convert32to24(work_.data(), int(outWidth_ * 4), dst, int(row), int(outWidth_), int(outHeight_));

  unsigned w = 0, h = 0, x = 0, y = 0;
  // With a 1920x1080 screen fitted as 640x360 at y 60, a pointer at 960,540 maps to 320,180,
  // counted from row 60 of the output.
  vmo::SmartResize::CorrectForAR(srcWidth_, srcHeight_, outWidth_, outHeight_, w, h, x, y);
  // The pointer is placed with the captured screen's own size, mapped into the fitted picture.
  if (cursor_ && srcWidth_ && srcHeight_)
    cursor_->ComposeCursorPointer(int(uint64_t(cx) * w / srcWidth_), int(uint64_t(cy) * h / srcHeight_),
                                  dst + uint64_t(y) * row + uint64_t(x) * 3, int(row), int(w), int(h));
  return true;
}

}  // namespace qdImglib
