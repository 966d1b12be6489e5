// UserDepthHistory: allocation, per-frame learning and decay, and clearing of the per-user depth planes.
#include "legacy/UserDepthHistory.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "legacy/DepthPlanes.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

// Keeps, for one user, a remembered depth, a valid flag and a confidence per pixel. Init allocates
// the three planes zeroed, and InitFromLabels also seeds them from a labelled frame. Update then
// strengthens, weakens or forgets pixels as the labels change, while ClearAround erases memory
// near a given segment. The planes share one row-by-row index, and a pixel is cleared in all three
// together.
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

// Inputs are checked before Init replaces the planes, so a refusal keeps the old memory. Pixels
// without the id stay at the zeros Init gives them.
void UserDepthHistory::InitFromLabels(int w, int h, const UE_Config* cfg, std::span<const int16_t> z,
                                      std::span<const int32_t> labels, int32_t id) {
  if (!cfg) throw std::invalid_argument("UserDepthHistory: no configuration");
  CheckPlaneDimensions(w, h, "UserDepthHistory");
  CheckPlaneSize(z.size(), w, h, "UserDepthHistory::InitFromLabels", "depth");
  CheckPlaneSize(labels.size(), w, h, "UserDepthHistory::InitFromLabels", "labels");
  Init(w, h, cfg);
  for (int32_t i = 0; i < pixelCount; ++i) {
    if (labels[i] != id) continue;
    depth[i] = z[i];
    valid[i] = 1;
    confidence[i] = cfg->user_history_initial_confidence;
  }
}

void UserDepthHistory::CheckInputs(const DepthPlanes& planes, std::span<const int32_t> perPixel,
                                   const char* who) const {
  if (!config || pixelCount == 0) throw std::logic_error(std::string(who) + " before Init");
  CheckPlaneSize(planes.depth.size(), width, height, who, "depth");
  CheckPlaneSize(perPixel.size(), width, height, who, "label plane");
}

void UserDepthHistory::Update(const DepthPlanes& planes, std::span<const int32_t> labels, int32_t id) {
  CheckInputs(planes, labels, "UserDepthHistory::Update");
  const int tolerance = config->history_depth_tolerance;
  const float step = config->history_confidence_step;
  const float initial = config->user_history_initial_confidence;
  for (int32_t i = 0; i < pixelCount; ++i) {
    const int32_t label = labels[i];
    if (label == id) {
      const int16_t z = planes.depth[i];
      if (!valid[i]) {
        depth[i] = z;
        valid[i] = 1;
        confidence[i] = initial;
        continue;
      }
      if (std::abs(int(z) - int(depth[i])) < tolerance) {
        if (confidence[i] < 1.0f) confidence[i] = std::min(1.0f, confidence[i] + step);
      } else if (confidence[i] > 0.0f) {
        confidence[i] = std::max(0.0f, confidence[i] - step);
      }
      // The new depth weighs three parts to one, even after a jump beyond the tolerance: stored
      // 1000 and measured 1040 give (3120 + 1000) >> 2 = 1030.
      depth[i] = int16_t((3 * int32_t(z) + int32_t(depth[i])) >> 2);
      continue;
    }
    if (!valid[i]) continue;
    // Pixels another user now owns fade at half the pace of pixels nobody owns.
    const float loss = label < 2 ? step : 0.5f * step;
    // Clearing comes one update after confidence reaches 0. With a step of 0.2, an unowned pixel
    // at 0.3 goes to 0.1, then 0, and is cleared on the third update.
    if (confidence[i] > 0.0f)
      confidence[i] = std::max(0.0f, confidence[i] - loss);
    else
      ClearPixel(size_t(i));
  }
}

void UserDepthHistory::ClearAround(const DepthPlanes& planes, std::span<const int32_t> segmentMap,
                                   int32_t segmentId, int minY, int maxY, int minX, int maxX) {
  CheckInputs(planes, segmentMap, "UserDepthHistory::ClearAround");
  const int radius = config->history_clear_radius;
  const int tolerance = config->history_depth_tolerance;
  const int y0 = std::max(minY, 0), y1 = std::min(maxY, height);
  const int x0 = std::max(minX, 0), x1 = std::min(maxX, width);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      if (segmentMap[at] != segmentId) continue;
      const int f = planes.depth[at];
      // The window is half open: radius 2 around row 10 covers rows 8 to 11. The 64-bit sums keep
      // a large radius from overflowing.
      const int j1 = int(std::min<int64_t>(int64_t(y) + radius, height));
      const int k1 = int(std::min<int64_t>(int64_t(x) + radius, width));
      for (int j = int(std::max<int64_t>(int64_t(y) - radius, 0)); j < j1; ++j) {
        for (int k = int(std::max<int64_t>(int64_t(x) - radius, 0)); k < k1; ++k) {
          const size_t n = size_t(j) * size_t(width) + size_t(k);
          // With tolerance 50 and a segment pixel at 2000, stored depths 2030 and 1500 are
          // forgotten, while 2100, farther behind, is kept.
          if (valid[n] && (std::abs(f - int(depth[n])) < tolerance || depth[n] < f)) ClearPixel(n);
        }
      }
    }
  }
}

void UserDepthHistory::Clear() {
  // The planes stay allocated for further updates; before Init or after Free there is nothing to
  // fill.
  if (pixelCount == 0) return;
  std::fill_n(depth.get(), pixelCount, int16_t(0));
  std::fill_n(valid.get(), pixelCount, uint8_t(0));
  std::fill_n(confidence.get(), pixelCount, 0.0f);
}

void UserDepthHistory::Free() {
  depth.reset();
  valid.reset();
  confidence.reset();
  // A pixelCount of 0 makes CheckInputs refuse further use until Init runs again.
  width = height = pixelCount = 0;
}
