// RawFrame: owning and wrapping construction.
#include "legacy/RawFrame.h"

#include <stdexcept>
#include <string>

#include "frames/LegacyFrame.h"

namespace {
constexpr int64_t kMaxRawFramePixels = int64_t(1) << 28;

// The product is taken in 64 bits, so two int sizes cannot overflow before the limit is tested.
// Zero passes and gives empty planes.
size_t CheckedPixels(int w, int h) {
  const int64_t n = int64_t(w) * int64_t(h);
  if (w < 0 || h < 0 || n > kMaxRawFramePixels)
    throw std::invalid_argument("RawFrame: bad size " + std::to_string(w) + "x" + std::to_string(h));
  return static_cast<size_t>(n);
}
}  // namespace

RawFrame::RawFrame(int width, int height, int depthWidth, int depthHeight) {
  const size_t colorPixels = CheckedPixels(width, height);
  const size_t depthPixels = CheckedPixels(depthWidth, depthHeight);
  // make_unique with an array type zeroes the elements, so the planes start at 0.
  ownedColor_ = std::make_unique<uint8_t[]>(colorPixels * 3);
  ownedDepthPlanes_ = std::make_unique<int16_t[]>(depthPixels * 4);
  ownedUv_ = std::make_unique<float[]>(depthPixels * 2);
  color = ownedColor_.get();
  // The four planes share one block: at depth size 4x2 they start at elements 0, 8, 16 and 24 of
  // 32.
  xTable = ownedDepthPlanes_.get();
  yTable = xTable + depthPixels;
  depth = yTable + depthPixels;
  fourth = depth + depthPixels;
  uv = ownedUv_.get();
  ownsPlanes = true;
}

// The pointers are borrowed and ownsPlanes stays false, so the frame's planes must outlive this
// record.
RawFrame::RawFrame(vmo::Frame* frame) {
  auto* legacy = dynamic_cast<vmo::LegacyFrame*>(frame);
  if (!legacy) return;
  color = legacy->color.ptr();
  xTable = reinterpret_cast<int16_t*>(legacy->xTable.ptr());
  yTable = reinterpret_cast<int16_t*>(legacy->yTable.ptr());
  depth = reinterpret_cast<int16_t*>(legacy->depth.ptr());
  fourth = reinterpret_cast<int16_t*>(legacy->legacyAux.ptr());
  uv = reinterpret_cast<float*>(legacy->uv.ptr());
  timestamp = legacy->timestamp;
  frameIndex = legacy->frameIndex;
}

RawFrame::~RawFrame() = default;
