// SegmentDensityFilter: turns depth segments and tracked users into the one-byte classes of the
// "depth_roi" map, taking in foreground segments and pixels dense with user pixels around them.
#pragma once

#include <cstdint>
#include <span>

#include "modules/IntegralImage.h"

struct UE_Config;
struct DepthView;
struct DepthSegment;
class DepthSegmentTable;
class UserDetector;

class SegmentDensityFilter {
public:
  // Throws std::invalid_argument for no record (not owned) or a bad size.
  void Init(int width, int height, const UE_Config* config);
  void Release();
  // labels: the detector's per-pixel labels; depthRoi is written whole (1 background where no user
  // is, 2 uncertain, 4 background, 8 user). With singleUser only the nearest user stays inside.
  // Segment records get their class. Throws std::invalid_argument, writing nothing, for planes or
  // a table of another size; std::logic_error before Init.
  void Apply(const DepthView& view, std::span<const int32_t> labels, std::span<uint8_t> depthRoi,
             DepthSegmentTable& segments, UserDetector& detector, bool singleUser);
  // Whether the user pixels around the segment's box make it dense enough; fails, rather than
  // dividing by nothing, when the widened box holds no pixel beside the segment's own.
  bool SegmentDensityTest(const DepthSegment& segment) const;
  // The same test for the window around one pixel; false before any user pixels were counted.
  bool PixelDensityTest(int column, int row) const;

private:
  IntegralImage boxCounter_;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  bool counted_ = false;  // the counter holds this frame's user pixels
};
