// SegmentDensityFilter: segment classes, user-pixel density tests and the head-window pass.
#include "legacy/SegmentDensityFilter.h"

#include <algorithm>
#include <stdexcept>

#include "legacy/DepthSegmentTable.h"
#include "legacy/DepthView.h"
#include "legacy/DetectedUser.h"
#include "legacy/PlaneChecks.h"
#include "legacy/UserDetector.h"
#include "ue/UE_Config.h"

namespace {
// The root loop in Apply assigns 1, 4 or 8 to segments; 2 is given only to single pixels by the
// window pass.
constexpr uint8_t kSegmentNoUser = 1;
constexpr uint8_t kSegmentUncertain = 2;
constexpr uint8_t kSegmentBackground = 4;
constexpr uint8_t kSegmentUser = 8;
}  // namespace

void SegmentDensityFilter::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("SegmentDensityFilter: no configuration");
  CheckPlaneDimensions(width, height, "SegmentDensityFilter");
  boxCounter_.Create(width, height);
  config_ = config;
  width_ = width;
  height_ = height;
  area_ = width * height;
  // A counter just created holds no frame, so both density tests fail until Apply has built it.
  counted_ = false;
}

void SegmentDensityFilter::Release() {
  boxCounter_.Release();
  config_ = nullptr;
  width_ = height_ = area_ = 0;
  counted_ = false;
}

bool SegmentDensityFilter::SegmentDensityTest(const DepthSegment& segment) const {
  if (!counted_) return false;
  const UE_Config& cfg = *config_;
  const blob& b = segment.stats;
  // With use_ir set, a segment must exceed ir_bright_min before its surroundings are counted.
  if (cfg.use_ir && b.mean3 <= cfg.ir_bright_min) return false;
  const int m = cfg.density_segment_margin;
  const int64_t x0 = std::max<int64_t>(0, int64_t(b.left) - m), x1 = std::min<int64_t>(width_, int64_t(b.right) + m);
  const int64_t y0 = std::max<int64_t>(0, int64_t(b.top) - m), y1 = std::min<int64_t>(height_, int64_t(b.bottom) + m);
  // The area leaves out the segment's own pixels. A widened box of 20x20 around a segment of 80
  // pixels leaves 320, so 160 user pixels give a density of 0.5.
  const int64_t around = (y1 - y0) * (x1 - x0) - b.pixelCount;
  if (around <= 0) return false;
  const int n = boxCounter_.RectSum(int(x0), int(y0), int(x1), int(y1));
  return float(n) / float(around) >= cfg.density_segment_min;
}

bool SegmentDensityFilter::PixelDensityTest(int column, int row) const {
  if (!counted_) return false;
  const int r = config_->density_pixel_radius;
  // The window runs from column - r up to but not including column + r. With r = 5 it holds 10x10
  // - 1 = 99 other pixels; at column 2, row 2 the picture edge cuts it to 7x7 - 1 = 48.
  const int64_t x0 = std::max<int64_t>(0, int64_t(column) - r), x1 = std::min<int64_t>(width_, int64_t(column) + r);
  const int64_t y0 = std::max<int64_t>(0, int64_t(row) - r), y1 = std::min<int64_t>(height_, int64_t(row) + r);
  const int64_t around = (x1 - x0) * (y1 - y0) - 1;
  if (around <= 0) return false;
  const int n = boxCounter_.RectSum(int(x0), int(y0), int(x1), int(y1));
  return float(n) / float(around) >= config_->density_pixel_min;
}

void SegmentDensityFilter::Apply(const DepthView& view, std::span<const int32_t> labels, std::span<uint8_t> depthRoi,
                                 DepthSegmentTable& segments, UserDetector& detector, bool singleUser) {
  if (!config_) throw std::logic_error("SegmentDensityFilter::Apply before Init");
  const char* who = "SegmentDensityFilter::Apply";
  CheckDepthView(view, width_, height_, who);
  CheckPlaneSize(labels.size(), width_, height_, who, "labels");
  CheckPlaneSize(depthRoi.size(), width_, height_, who, "depth_roi");
  if (segments.Width() != width_ || segments.Height() != height_)
    throw std::invalid_argument("SegmentDensityFilter::Apply: segment table of another size");
  const UE_Config& cfg = *config_;

  // Cleared first, so a frame without users cannot be judged with the previous frame's counts.
  counted_ = false;
  if (detector.UserCount() >= 1 && detector.Users()) {
    boxCounter_.BuildAtLeast(labels.data(), 2);
    counted_ = true;
    if (singleUser) {
      const DetectedUser* nearest = detector.Users();
      // The comparison is strict, so of two users at equal depth the earlier in the list is kept.
      for (const DetectedUser* u = nearest->next; u; u = u->next)
        if (u->smoothed.minDepth < nearest->smoothed.minDepth) nearest = u;
      // This changes the detector's own records and must come before the segment loop, which reads
      // inside. The nearest user's own value is left as it was.
      for (DetectedUser* u = detector.Users(); u; u = u->next)
        if (u != nearest) u->inside = 0;
    }
  }

  std::span<DepthSegment> records = segments.Segments();
  for (int32_t root : segments.Roots()) {
    DepthSegment& s = records[root];
    const blob& b = s.stats;
    if (s.label == -1) {
      s.state = kSegmentNoUser;
    } else if (s.label == 1) {
      // Label 1 starts as no user and becomes user only when its mean position is strictly within
      // the box of a user still inside, its mean depth is less than that user's maximum, and the
      // density test passes. The cheap comparisons come first.
      s.state = kSegmentNoUser;
      for (const DetectedUser* u = detector.Users(); u; u = u->next) {
        if (!u->inside) continue;
        const blob& m = u->smoothed;
        if (b.mean0 > m.left && b.mean0 < m.right && b.mean1 > m.top && b.mean1 < m.bottom &&
            b.meanDepth < m.maxDepth && SegmentDensityTest(s)) {
          s.state = kSegmentUser;
          break;
        }
      }
    } else if (s.label == 0) {
      s.state = kSegmentBackground;
    } else if (s.label >= 2) {
      if (const DetectedUser* u = detector.FindUser(s.label)) s.state = u->inside ? kSegmentUser : kSegmentBackground;
    }
  }
  const std::span<const int32_t> map = segments.SegmentMap();
  // Pixels copy the class stored in their segment record, so the roots must be classified before
  // this.
  for (int32_t i = 0; i < area_; ++i) depthRoi[i] = records[map[i]].state;

  if (!cfg.density_window_pass || !counted_) return;
  const int margin = cfg.density_window_margin;
  for (const DetectedUser* u = detector.Users(); u; u = u->next) {
    if (!u->inside || !u->windowValid[0]) continue;
    const ExtremityBox& w = u->windows[0];
    const int y0 = int(std::max<int64_t>(0, int64_t(w.top) - margin));
    const int y1 = int(std::min<int64_t>(height_, int64_t(w.bottom) + margin));
    const int x0 = int(std::max<int64_t>(0, int64_t(w.left) - margin));
    const int x1 = int(std::min<int64_t>(width_, int64_t(w.right) + margin));
    const int16_t limit = int16_t(u->smoothed.maxDepth + cfg.density_depth_margin);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t i = size_t(y) * size_t(width_) + size_t(x);
        // Only pixels still classed 1 can change, so user and background pixels are kept.
        // Acceptance depends on the counter, not on depthRoi, so a pixel accepted here does not
        // help its neighbours and the scan order does not matter.
        if (depthRoi[i] != kSegmentNoUser || view.depth[i] >= limit) continue;
        if (!cfg.density_accept_invalid && labels[i] == -1) continue;
        if (PixelDensityTest(x, y)) depthRoi[i] = kSegmentUncertain;
      }
  }
}
