// UserDepthHistory: allocation and clearing of the per-user depth planes.
#include "legacy/UserDepthHistory.h"

#include <algorithm>
#include <stdexcept>
#include <string>

void UserDepthHistory::Init(int w, int h, const UE_Config* cfg) {
  if (w < 1 || h < 1 || int64_t(w) * h > kMaxPixels)
    throw std::invalid_argument("UserDepthHistory: bad size " + std::to_string(w) + "x" + std::to_string(h));
  const size_t n = size_t(w) * size_t(h);
  depth = std::make_unique<int16_t[]>(n);
  valid = std::make_unique<uint8_t[]>(n);
  confidence = std::make_unique<float[]>(n);
  config = cfg;
  width = w;
  height = h;
  pixelCount = int32_t(n);
}

void UserDepthHistory::Clear() {
  if (pixelCount == 0) return;
  std::fill_n(depth.get(), pixelCount, int16_t(0));
  std::fill_n(valid.get(), pixelCount, uint8_t(0));
  std::fill_n(confidence.get(), pixelCount, 0.0f);
}

void UserDepthHistory::Free() {
  depth.reset();
  valid.reset();
  confidence.reset();
  width = height = pixelCount = 0;
}
