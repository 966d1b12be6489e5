// Letterbox geometry and the resize that clears the bars and scales the picture into the rest.
#include "utils/smart_resize.h"

#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "utils/buffer_helper.h"

namespace vmo {

void SmartResize::CorrectForAR(unsigned srcWidth, unsigned srcHeight, unsigned dstWidth, unsigned dstHeight,
                               unsigned& width, unsigned& height, unsigned& left, unsigned& top) {
  left = top = 0;
  if (srcWidth == 0 || srcHeight == 0) {
    // No ratio to keep; a zero height would make it infinite or undefined.
    width = height = 0;
    return;
  }
  const double r = double(srcWidth) / double(srcHeight);
  const double d = double(dstWidth) / double(dstHeight);
  if (r > d) {
    width = dstWidth;
    height = unsigned(double(dstWidth) / r);
    top = (dstHeight - height) / 2;
  } else {
    height = dstHeight;
    width = unsigned(r * double(dstHeight));
    left = (dstWidth - width) / 2;
  }
}

bool SmartResize::Resize(const unsigned char* src, unsigned srcWidth, unsigned srcHeight, unsigned char* dst,
                         unsigned dstWidth, unsigned dstHeight, unsigned channels) {
  if (!src || !dst || (channels != 3 && channels != 4)) return false;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    std::memcpy(dst, src, size_t(srcWidth) * srcHeight * channels);
    return true;
  }
  if (srcWidth == 0 || srcHeight == 0) return false;
  // The scaler works in int row steps; beyond that no picture of ours reaches.
  if (uint64_t(srcWidth) * channels > INT_MAX || uint64_t(dstWidth) * channels > INT_MAX || srcHeight > INT_MAX ||
      dstHeight > INT_MAX)
    return false;

  Zero(dst, dstWidth, dstHeight, channels);
  unsigned w, h, left, top;
  CorrectForAR(srcWidth, srcHeight, dstWidth, dstHeight, w, h, left, top);
  if (w == 0 || h == 0) return true;
  const size_t offset = (size_t(top) * dstWidth + left) * channels;
  ResizeSqrPixel_NN(src, int(srcWidth), int(srcHeight), int(srcWidth * channels), dst + offset,
                    int(dstWidth * channels), double(w) / srcWidth, double(h) / srcHeight, int(channels));
  return true;
}

void SmartResize::Zero(unsigned char* buf, unsigned width, unsigned height, unsigned channels) {
  if (buf) std::memset(buf, 0, size_t(width) * height * channels);
}

}  // namespace vmo
