// UserDepthHistory: allocation and clearing of the per-user depth planes.
#include "legacy/UserDepthHistory.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"

void UserDepthHistory::Init(int w, int h, const UE_Config* cfg) {
  CheckPlaneDimensions(w, h, "UserDepthHistory");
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
