// FrameOutputs: a lent frame's pictures copied into caller buffers, placed, faded and composited.
#pragma once

#include "frames/VmoFrame.h"
#include "vmo_api.h"

namespace vmo::outputs {

// Each returns 0, or -1 with nothing written when the image record is refused (wrong channel
// count, negative or oversized dimensions, null data with an area, or sizes the frame lacks).
int Segmented(const Frame& frame, const VmoImage& out);
int Unsegmented(const Frame& frame, const VmoImage& out);
int UnsegmentedIr(const Frame& frame, const VmoImage& out);
int EnhancedComposited(const Frame& frame, const VmoImage& out);
int EnhancedSegmented(const Frame& frame, const VmoImage& out, bool rgba);
int EnhancedUnsegmented(const Frame& frame, const VmoImage& out);

// The feedback bit set of the frame's record.
int32_t FeedbackFlags(const Frame& frame);
float FeedbackValue(const Frame& frame, int32_t type);

// Where a source of sw x sh lands in a W x H output: shrunk to the output width when wider, bottom
// aligned, centred or moved by the user shift; the clipped rectangle of source pixels written.
struct Placement {
  int w = 0, h = 0;    // placed picture size
  int dx = 0, dy = 0;  // its top-left corner in the output
  int x0 = 0, x1 = 0;  // source columns [x0, x1)
  int y0 = 0, y1 = 0;  // source rows [y0, y1)
  bool shrink = false;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Placement Place(int sw, int sh, int W, int H, int32_t userShift);

}  // namespace vmo::outputs
