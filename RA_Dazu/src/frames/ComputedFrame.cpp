// ComputedFrame: owning and wrapping construction, and the copy between records of one size.
#include "frames/ComputedFrame.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "frames/LegacyFrame.h"
#include "users/LegacyUserInfo.h"

namespace {
// Presents output planes as plain pointers, whether the record allocated them or borrows them from
// a LegacyFrame. A borrowing record does not keep the frame alive, so the frame must outlive any
// use of the pointers. CopyFrom moves pixels between records of equal size, which lets an owning
// record keep a wrapped frame's results.
constexpr int64_t kMaxPixels = int64_t(1) << 28;
}

ComputedFrame::ComputedFrame(int w, int h) {
  // Widening first keeps the product from overflowing int: 65536 x 65536 is 2^32 and is refused by
  // the 2^28 limit. A zero side is accepted.
  const int64_t pixels = int64_t(w) * int64_t(h);
  if (w < 0 || h < 0 || pixels > kMaxPixels)
    throw std::invalid_argument("ComputedFrame: bad size " + std::to_string(w) + "x" + std::to_string(h));
  const size_t n = static_cast<size_t>(pixels);
  // make_unique zero-fills arrays, so a new record starts with blank planes.
  ownedAlpha_ = std::make_unique<uint8_t[]>(n);
  ownedColor_ = std::make_unique<uint8_t[]>(n * 3);
  ownedDepth_ = std::make_unique<int16_t[]>(n);
  ownedAux_ = std::make_unique<int16_t[]>(n);
  width = w;
  height = h;
  alpha = ownedAlpha_.get();
  color = ownedColor_.get();
  depthPlane = ownedDepth_.get();
  auxPlane = ownedAux_.get();
  ownsPlanes = true;
}

ComputedFrame::ComputedFrame(vmo::Frame* frame) {
  auto* legacy = dynamic_cast<vmo::LegacyFrame*>(frame);
  // Leaves the defaults: zero size and null planes.
  if (!legacy) return;
  width = legacy->colorOut.width();
  height = legacy->colorOut.height();
  // Every plane is read as width x height; one of another size is left out rather than overrun.
  auto fits = [&](const vmo::HetMem& p) { return !p.empty() && p.width() == width && p.height() == height; };
  color = legacy->colorOut.empty() ? nullptr : legacy->colorOut.ptr();
  alpha = fits(legacy->alphaOut) ? legacy->alphaOut.ptr() : nullptr;
  depthPlane = fits(legacy->computedDepth) ? reinterpret_cast<int16_t*>(legacy->computedDepth.ptr()) : nullptr;
  auxPlane = fits(legacy->computedAux) ? reinterpret_cast<int16_t*>(legacy->computedAux.ptr()) : nullptr;
  stamp0 = legacy->auxStamp0;
  stamp1 = legacy->auxStamp1;
  users = legacy->legacyUsers;
}

ComputedFrame::~ComputedFrame() = default;

void ComputedFrame::CopyFrom(const ComputedFrame& other) {
  // memcpy must not be given overlapping memory, which a self-copy would do.
  if (&other == this) return;
  if (other.width != width || other.height != height)
    throw std::invalid_argument("ComputedFrame::CopyFrom: size " + std::to_string(other.width) + "x" +
                                std::to_string(other.height) + " differs from " + std::to_string(width) + "x" +
                                std::to_string(height));
  const size_t n = size_t(width) * size_t(height);
  if (n > 0) {
    // All checks come before the first copy, so a refused call leaves this record unchanged.
    if (!alpha || !color || !depthPlane || !other.alpha || !other.color || !other.depthPlane)
      throw std::invalid_argument("ComputedFrame::CopyFrom: a record without planes");
    std::memcpy(alpha, other.alpha, n);
    std::memcpy(color, other.color, n * 3);
    std::memcpy(depthPlane, other.depthPlane, n * sizeof(int16_t));
  }
  // Both records now point at one list, so a change made through either shows in both. Empty
  // records reach this step too.
  users = other.users;
  stamp0 = other.stamp0;
  stamp1 = other.stamp1;
}
