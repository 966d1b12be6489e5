// FamilyBuffers: what the depth-engine families share to size and fill their frames.
#pragma once

#include <opencv2/core/types.hpp>

#include "frames/FrameSizes.h"

namespace vmo {
class Frame;
class Frame3D;
}  // namespace vmo

inline vmo::frame_sizes_t MakeFrameSizes(cv::Size colour, cv::Size depth, cv::Size proc, cv::Size graph,
                                         cv::Size depthWork, cv::Size out) {
  return {colour, depth, proc, graph, depthWork, out};
}

// The raw colour region of interest into the graph-size colour plane, then (when its size
// differs) into the processing-size plane. A frame with an empty or mistyped plane is left
// untouched with one log line; returns whether the planes were filled.
bool ResizeColorBuffers(vmo::Frame& frame, int interpolation);
// The same for the slave colour picture of a frame that carries one.
bool ResizeSlaveColorBuffers(vmo::Frame3D& frame, int interpolation);
