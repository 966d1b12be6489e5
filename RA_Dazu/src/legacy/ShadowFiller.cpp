// ShadowFiller: row scans that copy the far side's depth across shadow gaps, up to a depth-dependent length.
#include "legacy/ShadowFiller.h"

#include <algorithm>
#include <stdexcept>

#include "legacy/DepthView.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

void ShadowFiller::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("ShadowFiller: no configuration");
  CheckPlaneDimensions(width, height, "ShadowFiller");
  config_ = config;
  width_ = width;
  height_ = height;
}

void ShadowFiller::Fill(DepthView& view) const { FillRange(view, 0, height_, 0, width_); }

namespace {
// The gap length a shadow between depths g (opening side) and e (closing side) may have; 64-bit so
// no scale overflows. Negative for a negative neighbour.
int64_t ShadowLimit(int64_t g, int64_t e, int64_t scale) { return (g - e) * scale / (e * g); }
}  // namespace

bool ShadowFiller::FillRange(DepthView& view, int firstRow, int endRow, int firstColumn, int endColumn) const {
  if (!config_) throw std::logic_error("ShadowFiller::FillRange before Init");
  CheckDepthView(view, width_, height_, "ShadowFiller::FillRange");
  if (firstRow < 0 || firstColumn < 0 || endRow > height_ || endColumn > width_) return false;
  const int64_t leftScale = config_->shadow_left_scale, rightScale = config_->shadow_right_scale;
  for (int y = firstRow; y < endRow; ++y) {
    int16_t* row = view.depth.data() + size_t(y) * size_t(width_);
    bool open = false;
    int start = 0;
    for (int i = firstColumn; i < endColumn; ++i) {
      const int16_t e = row[i];
      if (e == 0) {
        if (!open) {
          open = true;
          start = i;
        }
        continue;
      }
      if (!open) continue;
      open = false;  // every non-zero value closes the gap, -1 included
      if (start == firstColumn) continue;  // no left neighbour in the row
      const int16_t g = row[start - 1];
      if (g == 0) continue;
      const int64_t length = i - start;
      if (e < g) {  // the right side is nearer: the far left depth runs on from the left
        const int64_t f = std::min(length, ShadowLimit(g, e, leftScale));
        if (f >= 2) std::fill(row + start, row + start + f - 1, g);
      } else {  // the left side is nearer: the far right depth runs back from the right
        const int64_t f = std::min(length, ShadowLimit(g, e, rightScale));
        if (f >= 2) std::fill(row + i - f + 1, row + i, e);
      }
    }
  }
  return true;
}
