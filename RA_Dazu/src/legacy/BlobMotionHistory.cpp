// BlobMotionHistory: per-pixel depth and infrared change counted into the segments of the frame.
#include "legacy/BlobMotionHistory.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "legacy/DepthPlanes.h"
#include "legacy/DepthSegmentTable.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

// Counts, for each depth segment, the pixels that changed since the previous frame, then marks
// root segments where enough of them did. Update needs Init first, and the first Update after it
// counts nothing because there is no earlier frame. The segment table links the two passes: the
// pixel loop raises movedPixels and the root loop weighs it against the segment's size.
void BlobMotionHistory::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("BlobMotionHistory: no configuration");
  CheckPlaneDimensions(width, height, "BlobMotionHistory");
  const size_t n = size_t(width) * size_t(height);
  previousDepth_ = std::make_unique<int16_t[]>(n);
  previousInfrared_ = std::make_unique<int16_t[]>(n);
  // The new planes hold zeros, not a real frame, so counting waits until Update has stored one.
  hasPrevious_ = 0;
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = int32_t(n);
}

void BlobMotionHistory::Update(const DepthPlanes& planes, DepthSegmentTable& segments) {
  if (!config_) throw std::logic_error("BlobMotionHistory::Update before Init");
  const char* who = "BlobMotionHistory::Update";
  const bool useIr = config_->use_ir;
  CheckPlaneSize(planes.depth.size(), width_, height_, who, "depth");
  if (useIr) CheckPlaneSize(planes.infrared.size(), width_, height_, who, "infrared");
  if (segments.Width() != width_ || segments.Height() != height_)
    throw std::invalid_argument("BlobMotionHistory::Update: segment table of another size");

  std::span<DepthSegment> records = segments.Segments();
  std::span<const int32_t> map = segments.SegmentMap();
  if (hasPrevious_) {
    const int irMin = config_->ir_bright_min, irJump = config_->motion_ir_jump;
    const int tolerance = config_->motion_depth_tolerance;
    const int depthMax = config_->motion_depth_max, depthJump = config_->motion_depth_jump;
    for (int32_t i = 0; i < pixelCount_; ++i) {
      const int32_t id = map[i];
      // Pixels whose id lies outside the table belong to no record and are passed over.
      if (id < 0 || size_t(id) >= records.size()) continue;
      DepthSegment& s = records[id];
      if (s.small || (s.label != 0 && s.label != 1)) continue;
      const int z = planes.depth[i], pz = previousDepth_[i];
      bool moved;
      if (useIr) {
        const int ir = planes.infrared[i];
        // Infrared must rise, not fall, while depth stays nearly the same: with a jump limit of
        // 20, going from 50 to 80 can count, from 80 to 50 cannot.
        moved = ir > irMin && ir - previousInfrared_[i] > irJump && std::abs(z - pz) < tolerance;
      } else {
        // Only approach counts: with a jump limit of 50, depth 2000 to 1900 is motion, the reverse
        // is not. A depth of 0 now is ignored.
        moved = z > 0 && z < depthMax && pz - z > depthJump;
      }
      if (moved) ++s.movedPixels;
    }
  }
  // Must follow the counting loop, which still needs the older planes.
  std::copy_n(planes.depth.data(), pixelCount_, previousDepth_.get());
  if (useIr) std::copy_n(planes.infrared.data(), pixelCount_, previousInfrared_.get());
  hasPrevious_ = 1;

  const int minPixels = config_->moving_segment_min_pixels;
  const float minFraction = config_->moving_segment_min_fraction;
  for (int32_t root : segments.Roots()) {
    DepthSegment& s = records[root];
    if (s.label != 0 && s.label != 1) continue;
    // Both limits must be passed. With limits of 100 pixels and 0.2, 150 moved out of 1000 fails
    // on the fraction, while 300 passes. The size test prevents a division by zero.
    if (s.movedPixels > minPixels && s.stats.pixelCount > 0 &&
        float(s.movedPixels) / float(s.stats.pixelCount) > minFraction)
      s.moving = 1;
  }
}

void BlobMotionHistory::Free() {
  previousDepth_.reset();
  previousInfrared_.reset();
  hasPrevious_ = 0;
  config_ = nullptr;
  width_ = height_ = pixelCount_ = 0;
}
