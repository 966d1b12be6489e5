// The six plane sizes of a frame; the engine that creates a frame chooses them.
#pragma once

#include <opencv2/core/types.hpp>

namespace vmo {

// Pairs are (width, height). Colour-only frames have zero depth pairs.
struct frame_sizes_t {
  cv::Size colorSize;      // camera colour
  cv::Size depthSize;      // camera depth
  cv::Size colorProcSize;  // colour at processing size
  cv::Size workSize;       // per-pixel working planes
  cv::Size depthProcSize;  // depth at processing size
  cv::Size outputSize;     // output planes
};

}  // namespace vmo
