// Render frame buffer and plane layouts.
#include "QdRenderFrame.h"

#include <cstdlib>
#include <cstring>

// Owns one malloc block and points the plane members into it according to the picture type.
// allocPriv drops the old block, checks the size, allocates and lays out the planes; alloc adds a
// copy of the pixels and setAlpha fills the alpha plane. The constructor discards allocPriv's
// result, so a null buffer is the sign of failure.
QdRenderFrame::QdRenderFrame(int32_t w, int32_t h, int32_t t) { allocPriv(w, h, t); }

QdRenderFrame::~QdRenderFrame() { std::free(buffer); }

void QdRenderFrame::clearLayout() {
  std::free(buffer);
  buffer = plane0 = plane1 = plane2 = alphaPlane = nullptr;
  stride0 = stride1 = stride2 = alphaStride = 0;
  length = 0;
}

bool QdRenderFrame::allocPriv(int32_t w, int32_t h, int32_t t) {
  // Clearing first means every failure below leaves null planes and length 0, though width, height
  // and type hold the request.
  clearLayout();
  timeStamp = 0;
  index = 0;
  width = w;
  height = h;
  type = t;
  if (w <= 0 || h <= 0) return false;
  // 64-bit sizes: a 32-bit product of the caller's dimensions could wrap into a small buffer.
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  uint64_t len = 0;
  switch (t) {
    case RGB32: len = 4 * pixels; break;
    case YUV420: len = 3 * pixels; break;
    case ALPHA: len = pixels; break;
    default: return false;
  }
  // The cap also keeps len within the 32-bit length field.
  if (len > kMaxLength) return false;
  buffer = static_cast<uint8_t*>(std::malloc(size_t(len)));
  if (!buffer) return false;
  length = uint32_t(len);
  switch (t) {
    case RGB32:
      plane0 = buffer;
      stride0 = 3 * w;
      // Color comes first, then alpha: a 4x2 frame has 32 bytes with alpha at offset 24.
      alphaPlane = buffer + 3 * pixels;
      alphaStride = w;
      break;
    case YUV420:
      plane0 = buffer;
      stride0 = w;
      plane1 = buffer + pixels;
      plane2 = plane1 + pixels / 4;
      stride1 = stride2 = w / 2;
      break;
    case ALPHA:
      alphaPlane = buffer;
      alphaStride = w;
      break;
  }
  return true;
}

bool QdRenderFrame::alloc(int32_t w, int32_t h, int32_t t, const uint8_t* source) {
  if (!allocPriv(w, h, t)) return false;
  // The source must hold length bytes and must not point into this frame's former buffer, already
  // freed.
  if (source) std::memcpy(buffer, source, length);
  return true;
}

bool QdRenderFrame::setAlpha(const uint8_t* alpha, int32_t w, int32_t h) {
  if (w != width || h != height || !alpha || !alphaPlane) return false;
  std::memcpy(alphaPlane, alpha, size_t(uint64_t(w) * uint64_t(h)));
  return true;
}

int QdRenderFrame::planeSize(int plane) const {
  const int64_t pixels = int64_t(width) * height;
  if (type == YUV420) {
    if (plane == 0) return int(pixels);
    if (plane == 1 || plane == 2) return int(pixels / 4);
    return 0;
  }
  if (type == RGB32) return plane == 3 ? 0 : int(pixels);
  return 0;
}
